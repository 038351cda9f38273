#pragma once
// A JSON-shaped value that keeps key order, int vs real, null and bool exactly:
// the form of everything the project file stores "as held".

#include <QMetaType>
#include <nlohmann/json.hpp>

namespace orvan {

using Value = nlohmann::ordered_json;

}  // namespace orvan

// Signals carry dictionaries as Values; queued connections and signal spies need the type.
Q_DECLARE_METATYPE(orvan::Value)
