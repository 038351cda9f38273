#include "orvan/state/load.h"

#include <QFileInfo>
#include <limits>
#include <type_traits>

#include "orvan/core/base64.h"
#include "orvan/core/errors.h"
#include "orvan/core/json_reader.h"
#include "orvan/core/progress.h"
#include "orvan/core/pytext.h"
#include "orvan/gui/outline_entry.h"
#include "orvan/state/cell.h"
#include "orvan/state/piece.h"

namespace orvan::state {

namespace {

// Each piece's "image" string is decoded where the reader holds it, into bytes kept as
// a binary value: a large project is mostly image text.
class ImageHooks : public json::ReaderHooks {
public:
    bool decodes_string(json::Path at) const override {
        return at.size() == 3 && at[0].is("pieces") && at[1].is_index() && at[2].is("image");
    }
    Value decode_string(json::Path, std::string_view text) override { return Value::binary(base64::decode(text)); }
};

// ---- checked access to the records ----------------------------------------------

std::string quoted(const char* key) { return py::repr(key); }

const Value& need(const Value& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) throw KeyError(quoted(key));
    return *it;
}

// The member to move out of a record the caller hands over, or to copy from a const one.
template <typename Rec>
Rec& take(Rec& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) throw KeyError(quoted(key));
    return *it;
}

[[noreturn]] void wrong_type(const char* key, const char* expected, const Value& v) {
    throw ValueError(quoted(key) + " must be " + expected + ", not " + v.type_name());
}

std::int64_t need_int(const Value& record, const char* key) {
    const Value& v = need(record, key);
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw ValueError(quoted(key) + " is out of the 64-bit range");
        return v.get<std::int64_t>();
    }
    wrong_type(key, "an integer", v);
}

std::string need_text(const Value& record, const char* key) {
    const Value& v = need(record, key);
    if (!v.is_string()) wrong_type(key, "a string", v);
    return v.get<std::string>();
}

const Value& need_number(const Value& record, const char* key) {
    const Value& v = need(record, key);
    if (!v.is_number()) wrong_type(key, "a number", v);
    return v;
}

const Value& need_number_or_null(const Value& record, const char* key) {
    const Value& v = need(record, key);
    if (!v.is_number() && !v.is_null()) wrong_type(key, "a number or null", v);
    return v;
}

double as_double(const Value& v) {
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    return v.get<double>();
}

Number as_number(const Value& v) {
    if (v.is_number_float()) return Number(v.get<double>());
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return Number(static_cast<double>(v.get<std::uint64_t>()));
    return Number(v.get<std::int64_t>());
}

// Python's truth test of a JSON value.
bool truthy(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float: return v.get<double>() != 0.0;
    case Value::value_t::string:
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    default: return true;
    }
}

std::vector<std::int64_t> image_shape(const Value& record) {
    const Value& v = need(record, "image_shape");
    if (!v.is_array()) wrong_type("image_shape", "a list of integers", v);
    std::vector<std::int64_t> shape;
    for (const Value& d : v) {
        if (!d.is_number_integer()) throw ValueError("'image_shape' must hold integers, not " + std::string(d.type_name()));
        if (d.is_number_unsigned() ? d.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                                   : d.get<std::int64_t>() < 0)
            throw ValueError("'image_shape' holds a negative or oversized dimension");
        shape.push_back(d.get<std::int64_t>());
    }
    NdArray::element_count(shape);  // ValueError when the product overflows
    return shape;
}

// The image with the stored shape. Wider elements are read when "dtype" names them and
// the byte count fits; otherwise the bytes must be one per element (8-bit).
// The image bytes are the decoded binary value the reader leaves there (moved out of
// a record handed over), or Base64 text in a document built some other way.
template <typename Rec>
std::shared_ptr<NdArray> piece_image(Rec& record) {
    auto it = record.find("image");
    if (it == record.end()) throw KeyError(quoted("image"));
    std::vector<std::uint8_t> bytes;
    if (it->is_binary()) {
        bytes = std::move(it->get_binary());
        if constexpr (!std::is_const_v<Rec>) *it = nullptr;
    } else if (it->is_string()) {
        bytes = base64::decode(it->template get_ref<const std::string&>());
    } else {
        wrong_type("image", "Base64 text", *it);
    }
    std::vector<std::int64_t> shape = image_shape(record);
    std::size_t count = NdArray::element_count(shape);

    DType dtype = DType::UInt8;
    auto stored = record.find("dtype");
    DType named;
    if (stored != record.end() && stored->is_string() && dtype_from_name(stored->template get<std::string>(), named)) {
        std::size_t size = dtype_size(named);
        if (count <= bytes.size() / size && count * size == bytes.size()) dtype = named;
    }
    if (count * dtype_size(dtype) != bytes.size() || (dtype == DType::UInt8 && count != bytes.size())) {
        std::vector<std::string> dims;
        for (auto d : shape) dims.push_back(py::repr(d));
        throw ValueError("cannot reshape array of size " + py::repr(static_cast<std::int64_t>(bytes.size())) +
                         " into shape " + py::tuple(dims));
    }
    return std::make_shared<NdArray>(dtype, std::move(shape), std::move(bytes));
}

std::vector<std::pair<double, double>> eval_region(const Value& record) {
    const Value& v = need(record, "eval_region");
    if (!v.is_array()) wrong_type("eval_region", "a list of [x, y] points", v);
    std::vector<std::pair<double, double>> points;
    for (const Value& p : v) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
            throw ValueError("'eval_region' must hold [x, y] points of two numbers");
        points.emplace_back(as_double(p[0]), as_double(p[1]));
    }
    return points;
}

std::vector<Number> cell_box(const Value& record) {
    const Value& v = need(record, "bbox");
    if (!v.is_array()) wrong_type("bbox", "a list of four numbers", v);
    if (v.size() != 4) throw ValueError("'bbox' must hold four numbers, not " + py::repr(static_cast<std::int64_t>(v.size())));
    std::vector<Number> box;
    for (const Value& n : v) {
        if (!n.is_number()) throw ValueError("'bbox' must hold numbers, not " + std::string(n.type_name()));
        box.push_back(as_number(n));
    }
    return box;
}

template <typename Rec>
std::shared_ptr<Cell> load_cell(Rec& rec, const std::shared_ptr<Piece>& piece) {
    CellArgs args;
    args.id = need_int(rec, "id");
    args.parent = piece;
    args.score = as_double(need_number(rec, "score"));
    args.type = need_text(rec, "type");
    args.frequency = need_number_or_null(rec, "frequency");
    args.bbox = cell_box(rec);
    auto cell = std::make_shared<Cell>(std::move(args));

    const Value& truth = need(rec, "ground_truth");
    if (!truth.is_boolean()) wrong_type("ground_truth", "true or false", truth);
    cell->setGroundTruth(truth.get<bool>());
    // The record is not read again: its values move into the cell.
    cell->set_line_to_path(std::move(take(rec, "line_to_path")));
    if (auto it = rec.find("image_adjustments_at_creation"); it != rec.end()) {
        if (!it->is_null() && !it->is_array())
            wrong_type("image_adjustments_at_creation", "null or a list of adjustments", *it);
        cell->set_image_adjustments_at_creation(std::move(*it));
    }
    if (auto it = rec.find("creator"); it != rec.end()) cell->set_creator(std::move(*it));
    if (auto it = rec.find("has_been_edited"); it != rec.end() && truthy(*it)) cell->set_as_edited();
    return cell;
}

template <typename Rec>
std::shared_ptr<Piece> load_piece(Rec& rec, const std::shared_ptr<Cochlea>& cochlea) {
    if (!rec.is_object()) throw ValueError("a piece record must be an object, not " + std::string(rec.type_name()));
    auto image = piece_image(rec);
    std::string filename = need_text(rec, "filename");
    std::int64_t id = need_int(rec, "id");
    auto piece = std::make_shared<Piece>(std::move(image), std::move(filename), id, cochlea);

    piece->set_freq_path(std::move(take(rec, "freq_path")));
    piece->set_microscopy_type(need_text(rec, "microscopy_type"));
    piece->set_microscopy_zoom(need_text(rec, "microscopy_zoom"));
    piece->set_animal(need_text(rec, "animal"));
    piece->set_relative_order(need_int(rec, "relative_order"));
    const Value& cell_thr = need_number(rec, "cell_thr");
    const Value& nms_thr = need_number(rec, "nms_thr");
    piece->set_thresholds({cell_thr, nms_thr});
    const Value& labels = need(rec, "stain_label");
    if (!labels.is_object()) wrong_type("stain_label", "an object", labels);
    piece->set_stain_labels(labels);
    const Value& pixel = need(rec, "pixel_size_xy");
    if (!pixel.is_number() && !pixel.is_boolean()) wrong_type("pixel_size_xy", "a number (or false when unset)", pixel);
    piece->set_xy_pixel_size(pixel);
    piece->set_eval_region(eval_region(rec));
    piece->set_eval_region_boxes(std::move(take(rec, "eval_region_boxes")));
    piece->set_apical_freq(need_number_or_null(rec, "apical_freq"));
    piece->set_basal_freq(need_number_or_null(rec, "basal_freq"));
    std::string name = need_text(rec, "user_set_name");
    if (gui::OutlineEntry* row = piece->tree_entry()) row->setText(0, QString::fromStdString(name));

    auto& cells = take(rec, "children");
    if (!cells.is_array()) wrong_type("children", "a list of cell records", cells);
    ProgressBar bar(cells.size());
    for (auto& c : cells) {
        if (!c.is_object()) throw ValueError("a cell record must be an object, not " + std::string(c.type_name()));
        const Value& kind = need(c, "stateitem");
        if (kind.is_string() && kind.template get_ref<const std::string&>() == "Cell") piece->add_child(load_cell(c, piece));
        bar.step();
    }
    return piece;
}

// The tree and hints of a document; members move out of a document handed over.
template <typename Doc>
LoadResult build(Doc& doc) {
    if (!doc.is_object()) throw ValueError("a project file must hold a JSON object, not " + std::string(doc.type_name()));

    auto cochlea = std::make_shared<Cochlea>(need_int(doc, "id"), nullptr);
    auto pit = doc.find("pieces");
    if (pit == doc.end()) throw KeyError(quoted("pieces"));
    if (!pit->is_array()) wrong_type("pieces", "a list of piece records", *pit);
    for (auto& rec : *pit) {
        auto piece = load_piece(rec, cochlea);
        cochlea->add_child(piece);
        cochlea->set_selected_children(piece->id);
    }

    LoadResult result;
    result.cochlea = std::move(cochlea);
    if (auto it = doc.find("style_hint"); it != doc.end()) result.style_hint = std::move(*it);
    if (auto it = doc.find("render_hint"); it != doc.end()) result.render_hint = std::move(*it);
    return result;
}

}  // namespace

NdArray base64_to_array(std::string_view string) {
    std::vector<std::uint8_t> bytes = base64::decode(string);
    auto n = static_cast<std::int64_t>(bytes.size());
    return NdArray(DType::UInt8, {n}, std::move(bytes));
}

Value read_project_document(const std::string& filepath) {
    json::Reader reader = json::Reader::open(filepath);
    ImageHooks hooks;
    reader.set_hooks(&hooks);
    return reader.document();
}

LoadResult load(const Value& document) { return build(document); }

std::optional<LoadResult> load_orvan_file(const std::string& filepath) {
    if (!QFileInfo::exists(QString::fromStdString(filepath))) return std::nullopt;
    Value doc = read_project_document(filepath);
    return build(doc);
}

}  // namespace orvan::state
