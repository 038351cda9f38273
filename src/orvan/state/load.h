#pragma once
// Reading a project file back into an annotation tree: a new Cochlea with one Piece per
// stored piece and one Cell per stored cell, plus the stored render style and hints.
// The file is untrusted: every size, type and number is checked before use.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/ndarray.h"
#include "orvan/core/value.h"
#include "orvan/state/cochlea.h"

namespace orvan::state {

struct LoadResult {
    std::shared_ptr<Cochlea> cochlea;
    Value style_hint;   // null when the file holds none
    Value render_hint;  // null when the file holds none
};

// The Base64-decoded bytes of the text as a flat uint8 array; ValueError when the
// text is not strict Base64 with padding.
NdArray base64_to_array(std::string_view string);

// The parsed project file, with the checks and errors of load_orvan_file's reading:
// OSError when nothing exists at the path or it cannot be opened, ValueError for text
// that is not JSON. Each piece's "image" holds its decoded bytes (a binary value), not
// the Base64 text.
Value read_project_document(const std::string& filepath);

// The tree and hints that load_orvan_file builds from the same document, with the same
// errors. A piece's "image" may be the binary value read_project_document leaves or the
// Base64 text itself.
LoadResult load(const Value& document);

// nullopt when nothing exists at the path. OSError when it cannot be opened (a folder,
// no permission), ValueError for text that is not JSON or a value of the wrong type or
// size, KeyError naming a missing key.
std::optional<LoadResult> load_orvan_file(const std::string& filepath);

}  // namespace orvan::state
