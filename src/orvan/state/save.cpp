#include "orvan/state/save.h"

#include <cmath>

#include "orvan/core/base64.h"
#include "orvan/core/errors.h"
#include "orvan/core/json_writer.h"
#include "orvan/core/pytext.h"
#include "orvan/core/safe_save.h"
#include "orvan/gui/outline_entry.h"
#include "orvan/state/piece.h"

namespace orvan::state {

namespace {

const Piece& image_holder(const Piece& p) {
    if (!p.image) throw ValueError("piece " + py::repr(p.id) + " has no image");
    return p;
}

gui::OutlineEntry& tree_row(const Piece& p) {
    gui::OutlineEntry* row = p.tree_entry();
    if (!row) throw RuntimeError("piece " + py::repr(p.id) + " has no tree item");
    return *row;
}

Value shape_value(const NdArray& a) {
    Value out = Value::array();
    for (auto d : a.shape()) out.push_back(d);
    return out;
}

// A record's map is a vector with const keys: reserved up front, so that adding keys
// never copies the values (the image text) already in it.
Value record(std::size_t keys) {
    Value r = Value::object();
    r.get_ref<Value::object_t&>().reserve(keys);
    return r;
}

Value piece_record(std::int64_t key, const Piece& piece, bool image_text) {
    Value r = record(24);
    r["stateitem"] = "Piece";
    r["user_set_name"] = tree_row(piece).text(0).toStdString();
    r["filename"] = piece.filename;
    r["freq_path"] = piece.freq_path;
    r["basal_freq"] = piece.basal_frequency;
    r["apical_freq"] = piece.apical_frequency;
    r["microscopy_type"] = piece.microscopy_type;
    r["microscopy_zoom"] = piece.microscopy_zoom;
    r["stain_label"] = piece.stain_label;
    r["animal"] = piece.animal;
    r["relative_order"] = piece.relative_order;
    r["cell_thr"] = piece.cell_thr;
    r["nms_thr"] = piece.nms_thr;
    r["id"] = key;
    r["dtype"] = piece.dtype;
    r["pixel_size_xy"] = piece.pixel_size_xy;
    r["pixel_size_z"] = piece.pixel_size_z;
    r["filepath"] = piece.filename;
    Value region = Value::array();
    for (const QPointF& p : piece.eval_region) region.push_back(Value::array({p.x(), p.y()}));
    r["eval_region"] = std::move(region);
    r["eval_region_boxes"] = piece.eval_region_boxes;
    Value adjustments = Value::array();
    for (const auto& a : piece.adjustments) adjustments.push_back(a ? a->to_value() : Value(nullptr));
    r["adjustment"] = std::move(adjustments);
    const NdArray& image = *image_holder(piece).image;
    r["image"] = image_text ? Value(array_to_base64(image)) : Value(nullptr);
    r["image_shape"] = shape_value(image);
    r["children"] = Value::array();
    return r;
}

// The cells to store, accepted ones and candidates alike; a synapse cannot be stored;
// other kinds are passed over.
void collect_cells(const Children& nodes, std::vector<const Cell*>& out) {
    for (const auto& [k, node] : nodes) {
        (void)k;
        if (!node) continue;
        if (node->kind() == NodeKind::Synapse) throw ValueError("");
        if (node->kind() == NodeKind::Cell) out.push_back(static_cast<const Cell*>(node.get()));
    }
}

// The fields of a cell's record in the file's order, handed to `field(key, value)`:
// one list for the record in memory and for the text written straight from the tree.
template <typename Field>
void cell_fields(const Cell& c, Field&& field) {
    field("stateitem", Value("Cell"));
    field("type", Value(c.type));
    field("frequency", c.frequency);
    Value box = Value::array();
    for (const Number& n : c.bbox) box.push_back(n.to_value());
    field("bbox", box);
    field("mask_verticies", c.mask_verticies);
    field("id", Value(c.id));
    field("score", Value(c.score));
    field("ground_truth", Value(c.groundTruth()));
    field("line_to_path", c.line_to_closest_path);
    field("creator", c.get_creator());
    field("image_adjustments_at_creation", c.get_image_adjustments_at_creation());
    field("has_been_edited", Value(c.was_edited()));
}

// ---- cell table -----------------------------------------------------------------

constexpr const char* kHeader =
    "state_item,object_id,cell_type,frequency,score,bbox_x0,bbox_y0,bbox_x1,bbox_y1,center_x,center_y,"
    "filename,piece_id,line_to_path,piece_relative_order,pixel_size_xy,piece_name,image_dtype,image_shape,"
    "image_sha256,microscopy_type,microscopy_objective,animal,frequency_path,basal_frequency,"
    "apical_freqeucny,creator,was_edited,is_ground_truth,channel_0_stain_label,channel_1_stain_label,"
    "channel_2_stain_label,channel_0_stain_color,channel_1_stain_color,channel_2_stain_color,"
    "channel_0_brightness_at_creation,channel_0_contrast_at_creation,channel_1_brightness_at_creation,"
    "channel_1_contrast_at_creation,channel_2_brightness_at_creation,channel_2_contrast_at_creation";

// Line ends inside a value would split the row: they go the way of commas.
std::string no_breaks(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// The cleaned form: every comma becomes one blank.
std::string cleaned(std::string s) {
    for (char& c : s)
        if (c == ',' || c == '\r' || c == '\n') c = ' ';
    return s;
}

const Value& stain(const Value& labels, const char* colour) {
    if (!labels.is_object()) throw TypeError("the stain labels are not a dictionary");
    auto it = labels.find(colour);
    if (it == labels.end()) throw KeyError(py::repr(colour));
    return *it;
}

// Columns 36 to 41: brightness and contrast of the three records, or "ERROR" six times.
std::vector<std::string> adjustment_columns(const Value& adj) {
    if (adj.is_null()) return std::vector<std::string>(6, "ERROR");
    if (!adj.is_array()) throw TypeError("the adjustments at creation are not a list");
    if (adj.size() < 3) throw IndexError("list index out of range");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 3; ++i) {
        const Value& rec = adj[i];
        if (!rec.is_object()) throw TypeError("an adjustment at creation is not a dictionary");
        for (const char* key : {"brightness", "contrast"}) {
            auto it = rec.find(key);
            if (it == rec.end()) throw KeyError(py::repr(key));
            out.push_back(no_breaks(py::str(*it)));
        }
    }
    return out;
}

std::string save_time_line(const QDateTime& t) {
    QDate d = t.date();
    QTime h = t.time();
    return "SAVE TIME (YYYY/MM/DD HH:MM:SS): " + py::zero_pad(d.year(), 4) + "/" + py::zero_pad(d.month(), 2) +
           "/" + py::zero_pad(d.day(), 2) + " " + py::zero_pad(h.hour(), 2) + ":" + py::zero_pad(h.minute(), 2) +
           ":" + py::zero_pad(h.second(), 2);
}

}  // namespace

std::string array_to_base64(const NdArray& array) { return base64::encode(array.data(), array.nbytes()); }

Value _cell_to_dict(const Cell& c) {
    Value r = record(12);
    cell_fields(c, [&](const char* key, const Value& v) { r[key] = v; });
    return r;
}

namespace {

// What the streamed save writes from the tree itself rather than from the document.
struct Streamed {
    std::vector<const NdArray*> images;
    std::vector<std::vector<const Cell*>> cells;
};

// The document; with `streamed` given, each piece's "image" is left null and its
// "children" empty, and the image and cells are listed there instead, for a writer that
// puts them straight into the file.
Value build_document(const Cochlea& cochlea, const Value& style_hint, const Value& render_hint,
                     Streamed* streamed) {
    Value doc = record(4);
    doc["pieces"] = Value::array();
    doc["id"] = cochlea.id;
    doc["style_hint"] = style_hint;
    doc["render_hint"] = render_hint;
    Value& pieces = doc["pieces"];
    for (const auto& [key, node] : cochlea.children) {
        if (!node || node->kind() != NodeKind::Piece) throw AssertionError("");
        const auto& piece = static_cast<const Piece&>(*node);
        Value rec = piece_record(key, piece, streamed == nullptr);
        std::vector<const Cell*> cells;
        collect_cells(piece.children, cells);
        collect_cells(piece._candidate_children, cells);
        if (streamed) {
            streamed->images.push_back(piece.image.get());
            streamed->cells.push_back(std::move(cells));
        } else {
            Value& out = rec["children"];
            for (const Cell* c : cells) out.push_back(_cell_to_dict(*c));
        }
        pieces.push_back(std::move(rec));
    }
    return doc;
}

void write_cells(const std::vector<const Cell*>& cells, json::Writer& out) {
    out.put('[');
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out.put(',');
        out.put('{');
        bool first = true;
        cell_fields(*cells[i], [&](const char* key, const Value& v) {
            if (!first) out.put(',');
            first = false;
            out.string(key);
            out.put(':');
            out.value(v);
        });
        out.put('}');
    }
    out.put(']');
}

// Base64 of an image, a few hundred kilobytes at a time, into the text.
void write_image(const NdArray& image, json::Writer& out) {
    constexpr std::size_t kStep = 3 << 18;  // a multiple of three: the pieces join up
    out.put('"');
    for (std::size_t at = 0; at < image.nbytes(); at += kStep) {
        base64::encode_append(image.data() + at, std::min(kStep, image.nbytes() - at), out.buffer());
        out.maybe_flush();
    }
    out.put('"');
}

}  // namespace

Value cochlea_to_json(const Cochlea& cochlea, const Value& style_hint, const Value& render_hint) {
    return build_document(cochlea, style_hint, render_hint, nullptr);
}

void save_orvan_file(const Cochlea& cochlea, const std::string& filepath, const Value& style_hint,
                     const Value& render_hint) {
    Streamed streamed;
    Value doc = build_document(cochlea, style_hint, render_hint, &streamed);
    SafeSave file(filepath);
    json::Writer out([&file](std::string_view text) { file.write(text); });
    // The document as Writer::value would give it, with each image encoded on the way.
    out.object(doc, [&](const std::string& k, const Value& v) {
        if (k != "pieces") {
            out.value(v);
            return;
        }
        out.put('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out.put(',');
            out.object(v[i], [&](const std::string& pk, const Value& pv) {
                if (pk == "image") write_image(*streamed.images[i], out);
                else if (pk == "children") write_cells(streamed.cells[i], out);
                else out.value(pv);
            });
        }
        out.put(']');
    });
    out.flush();
    file.commit();
}

void save_project_file(const Value& document, const std::string& filepath) {
    SafeSave file(filepath);
    json::Writer out([&file](std::string_view text) { file.write(text); });
    out.value(document);
    out.flush();
    file.commit();
}

void export_to_csv(const Cochlea& cochlea, const std::string& filepath) {
    export_to_csv(cochlea, filepath, QDateTime::currentDateTime());
}

void export_to_csv(const Cochlea& cochlea, const std::string& filepath, const QDateTime& local_time) {
    SafeSave file(filepath);
    file.write("SAVE LOCATION: " + no_breaks(filepath) + "\n" + save_time_line(local_time) + "\n" + kHeader + "\n");

    for (const auto& [key, node] : cochlea.children) {
        (void)key;
        if (!node || node->kind() != NodeKind::Piece) continue;
        const auto& piece = static_cast<const Piece&>(*node);

        // Piece values first, so a faulty piece fails even when it has no cells.
        const NdArray& image = *image_holder(piece).image;
        std::string sha = cleaned(piece.sha256_hash_of_image());
        std::string mtype = cleaned(piece.microscopy_type);
        std::string zoom = cleaned(piece.microscopy_zoom);
        std::string filename = cleaned(piece.filename);
        std::string dtype = cleaned(image.dtype_name());
        std::vector<std::string> dims;
        for (auto d : image.shape()) dims.push_back(py::repr(d));
        std::string shape = cleaned(py::tuple(dims));
        std::string animal = cleaned(piece.animal);
        std::string freq_path = cleaned(py::str(piece.freq_path));
        std::string basal = cleaned(py::str(piece.basal_frequency));
        std::string apical = cleaned(py::str(piece.apical_frequency));
        std::string name = cleaned(tree_row(piece).text(0).toStdString());
        std::string pixel_size = cleaned(py::str(piece.pixel_size_xy));
        std::string order = cleaned(py::repr(piece.relative_order));
        std::string piece_id = cleaned(py::repr(piece.id));
        std::string red = cleaned(py::str(stain(piece.stain_label, "red")));
        std::string green = cleaned(py::str(stain(piece.stain_label, "green")));
        std::string blue = cleaned(py::str(stain(piece.stain_label, "blue")));

        for (const auto& child : piece) {
            if (!child || child->kind() != NodeKind::Cell) continue;
            const auto& cell = static_cast<const Cell&>(*child);
            if (cell.bbox.size() != 4)
                throw ValueError("expected 4 values in the box, got " +
                                 py::repr(static_cast<std::int64_t>(cell.bbox.size())));
            auto [cx, cy] = cell.get_cell_center();
            std::vector<std::string> cols = {
                "hair_cell",
                cleaned(py::repr(cell.id)),
                cleaned(cell.type),
                cleaned(py::str(cell.frequency)),
                cleaned(py::repr(cell.score)),
                cell.bbox[0].repr(),
                cell.bbox[1].repr(),
                cell.bbox[2].repr(),
                cell.bbox[3].repr(),
                py::repr(cx),
                py::repr(cy),
                filename,
                piece_id,
                cleaned(py::str(cell.line_to_closest_path)),
                order,
                pixel_size,
                name,
                dtype,
                shape,
                sha,
                mtype,
                zoom,
                animal,
                freq_path,
                basal,
                apical,
                cleaned(py::str(cell.get_creator())),
                cleaned(py::bool_text(cell.was_edited())),
                cleaned(py::bool_text(cell.groundTruth())),
                red,
                green,
                blue,
                "(255 0 0)",
                "(0 255 0)",
                "(0 0 255)",
            };
            for (auto& a : adjustment_columns(cell.get_image_adjustments_at_creation())) cols.push_back(std::move(a));
            std::string row;
            for (std::size_t i = 0; i < cols.size(); ++i) {
                if (i) row += ',';
                row += cols[i];
            }
            row += '\n';
            file.write(row);
        }
    }
    file.commit();
}

}  // namespace orvan::state
