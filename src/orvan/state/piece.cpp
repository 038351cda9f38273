#include "orvan/state/piece.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include "orvan/core/pytext.h"
#include "orvan/gui/outline_entry.h"

namespace orvan::state {

Piece::Piece(std::shared_ptr<NdArray> image_, std::string filename_, std::int64_t id_, const NodePtr& parent_)
    : StateItem(id_, parent_, 1.0), image(std::move(image_)), filename(std::move(filename_)) {
    QString name = QFileInfo(QString::fromStdString(filename)).fileName();
    tree_item = gui::make_outline_entry(QStringList{name}, id_);
    stain_label = Value::object();
    stain_label["red"] = "";
    stain_label["green"] = "";
    stain_label["blue"] = "";
    adjustments = make_default_adjustments();
    dtype = image ? Value(image->dtype_name()) : Value(nullptr);
}

std::string Piece::repr() const { return "Piece(id=" + py::repr(id) + ")"; }

void Piece::set_thresholds(std::pair<Value, Value> thresholds) {
    cell_thr = std::move(thresholds.first);
    nms_thr = std::move(thresholds.second);
}

void Piece::set_eval_region(const std::vector<std::pair<double, double>>& points) {
    eval_region.clear();
    eval_region.reserve(points.size());
    for (const auto& [x, y] : points) eval_region.emplace_back(x, y);
}

std::string Piece::sha256_hash_of_image() const {
    if (!image) return "";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(image->data()),
                                static_cast<qsizetype>(image->nbytes())));
    return hash.result().toHex().toStdString();
}

}  // namespace orvan::state
