// The project-file reader: the round trip through a file, what it rebuilds, and how it
// refuses a damaged or hostile file.

#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "fixtures.h"
#include "orvan/core/errors.h"
#include "orvan/state/load.h"
#include "orvan/state/save.h"

using namespace project_fixtures;

namespace {

LoadResult load_text(const std::string& text) {
    QTemporaryDir dir;
    auto r = load_orvan_file(write_text(dir, "p.json", text));
    if (!r) throw std::runtime_error("no result");
    return std::move(*r);
}

LoadResult load_doc(const Value& doc) { return load_text(doc.dump()); }

const Piece& piece_of(const LoadResult& r, std::int64_t id) {
    return static_cast<const Piece&>(**r.cochlea->children.find(id));
}

const Cell& cell_of(const StateItem& piece, std::int64_t id) {
    return static_cast<const Cell&>(**piece.children.find(id));
}

std::string error_text(const std::function<void()>& run) {
    try {
        run();
    } catch (const orvan::Exception& e) {
        return std::string(e.kind()) + ": " + e.what();
    }
    return "no error";
}

// The text of the first error the load raises, as "Kind: message": the same whether the
// file is loaded at once or read as a document first.
std::string load_error(const std::string& text) {
    QTemporaryDir dir;
    std::string path = write_text(dir, "p.json", text);
    std::string streamed = error_text([&] { load_orvan_file(path); });
    std::string staged = error_text([&] { load(read_project_document(path)); });
    return streamed == staged ? streamed : "streamed " + streamed + ", staged " + staged;
}

// The project file the writer makes of a loaded tree.
std::string saved_again(const LoadResult& r) {
    QTemporaryDir dir;
    std::string path = dir.filePath("again.json").toStdString();
    save_orvan_file(*r.cochlea, path, r.style_hint, r.render_hint);
    return read_text(path);
}

}  // namespace

TEST(ProjectRoundTrip, WriterFileReaderKeepsTheTree) {
    auto c = std::make_shared<Cochlea>(kMin, nullptr);
    auto base = full_piece(c, kMax, "base, left", image({2, 3, 3}, 1));
    base->add_child(full_cell(base, kMin, "OHC"));
    base->add_child(full_cell(base, kMax, "IHC", nullptr));
    base->_candidate_children.set(77, full_cell(base, 77, "OHC", 3));
    c->add_child(base);
    auto apex = full_piece(c, kMin, "apex", image({1, 2, 1}, 9));
    c->add_child(apex);
    auto mid = full_piece(c, 0, "mid", image({1, 1, 3}));
    mid->add_child(full_cell(mid, 5, "OHC"));
    c->add_child(mid);
    c->set_selected_children(kMax);
    Value style{{"cell_color", "#ff0000"}, {"alpha", 0.5}, {"nested", {{"z", 1}, {"a", Value::array()}}}};
    Value render{{"show_boxes", true}, {"show_path", false}};

    QTemporaryDir dir;
    std::string path = dir.filePath("cochlea.orvan").toStdString();
    save_project_file(cochlea_to_json(*c, style, render), path);
    auto loaded = load_orvan_file(path);
    ASSERT_TRUE(loaded);

    const Cochlea& back = *loaded->cochlea;
    EXPECT_EQ(back.id, kMin);
    EXPECT_EQ(back.children.keys(), (std::vector<std::int64_t>{kMax, kMin, 0}));
    EXPECT_EQ(back.selected, (std::vector<std::int64_t>{0}));  // the last piece read
    EXPECT_EQ(back.top_level_tree_items.size(), 3u);
    EXPECT_EQ(loaded->style_hint.dump(), style.dump());
    EXPECT_EQ(loaded->render_hint.dump(), render.dump());

    const Piece& p = piece_of(*loaded, kMax);
    EXPECT_EQ(p.tree_entry()->text(0).toStdString(), "base, left");
    EXPECT_EQ(p.tree_entry()->get_object_index(), kMax);
    EXPECT_EQ(p.filename, "/data/base, left.tif");
    EXPECT_EQ(p.image->shape(), base->image->shape());
    EXPECT_EQ(p.image->bytes(), base->image->bytes());
    EXPECT_EQ(p.freq_path, base->freq_path);
    EXPECT_EQ(p.microscopy_type, "confocal");
    EXPECT_EQ(p.microscopy_zoom, "63x");
    EXPECT_EQ(p.animal, "mouse");
    EXPECT_EQ(p.relative_order, 2);
    EXPECT_EQ(p.cell_thr, 0.25);
    EXPECT_EQ(p.nms_thr, 0.75);
    EXPECT_EQ(p.stain_label.dump(), base->stain_label.dump());
    EXPECT_EQ(p.pixel_size_xy, 288.0);
    EXPECT_EQ(p.eval_region, base->eval_region);
    EXPECT_EQ(p.eval_region_boxes, base->eval_region_boxes);
    EXPECT_EQ(p.apical_frequency, 8.5);
    EXPECT_TRUE(p.basal_frequency.is_null());

    // The candidate comes back as an accepted cell, after the others.
    EXPECT_EQ(p.children.keys(), (std::vector<std::int64_t>{kMin, kMax, 77}));
    EXPECT_TRUE(p._candidate_children.empty());
    const Cell& a = cell_of(p, kMin);
    EXPECT_EQ(a.id, kMin);
    EXPECT_EQ(a.tree_entry()->get_object_index(), kMin);
    EXPECT_EQ(a.tree_entry()->parent(), p.tree_entry());
    EXPECT_EQ(a.get_parent().get(), &p);
    EXPECT_EQ(a.type, "OHC");
    EXPECT_EQ(a.score, 0.875);
    EXPECT_EQ(a.frequency, 12.5);
    EXPECT_EQ(a.bbox, (std::vector<Number>{10, 20, 30, 41}));
    EXPECT_TRUE(a.bbox[0].is_int());
    EXPECT_TRUE(a.groundTruth());
    EXPECT_FALSE(a.was_edited());
    EXPECT_EQ(a.line_to_closest_path.dump(), "[[1,2],[3,4]]");
    EXPECT_EQ(a.get_creator(), "model");
    EXPECT_EQ(a.get_image_adjustments_at_creation().dump(),
              full_cell(nullptr, 0, "OHC")->get_image_adjustments_at_creation().dump());
    EXPECT_TRUE(cell_of(p, kMax).frequency.is_null());
    EXPECT_EQ(cell_of(p, 77).frequency, 3);

    EXPECT_TRUE(piece_of(*loaded, kMin).children.empty());
    EXPECT_EQ(piece_of(*loaded, kMin).image->bytes(), apex->image->bytes());
    EXPECT_EQ(piece_of(*loaded, 0).children.keys(), (std::vector<std::int64_t>{5}));
}

TEST(ProjectRoundTrip, DocumentLoadAgreesWithTheFileLoad) {
    auto c = std::make_shared<Cochlea>(kMin, nullptr);
    auto base = full_piece(c, kMax, "base", image({2, 3, 3}, 1));
    base->add_child(full_cell(base, kMin, "OHC"));
    base->_candidate_children.set(77, full_cell(base, 77, "IHC", 3));
    c->add_child(base);
    auto wide = std::make_shared<NdArray>(DType::UInt16, std::vector<std::int64_t>{1, 2, 1});
    wide->as<std::uint16_t>()[1] = 65535;
    c->add_child(full_piece(c, 5, "wide", wide));
    QTemporaryDir dir;
    std::string path = dir.filePath("c.json").toStdString();
    save_orvan_file(*c, path, Value{{"a", 1}}, Value{{"b", false}});
    const std::string text = read_text(path);

    auto streamed = load_orvan_file(path);
    ASSERT_TRUE(streamed);
    Value doc = read_project_document(path);
    EXPECT_TRUE(doc["pieces"][0]["image"].is_binary());
    EXPECT_EQ(saved_again(*streamed), text);
    EXPECT_EQ(saved_again(load(doc)), text);
    EXPECT_TRUE(doc["pieces"][0]["image"].is_binary());  // the document is left as it was
    // A document whose images are still Base64 text, as any JSON parser gives it.
    EXPECT_EQ(saved_again(load(Value::parse(text))), text);

    EXPECT_THROW(read_project_document(dir.filePath("none.json").toStdString()), OSError);
    EXPECT_THROW(read_project_document(dir.path().toStdString()), OSError);
    EXPECT_THROW(read_project_document(write_text(dir, "bad.json", "{\"id\": 1,}")), ValueError);
}

TEST(ProjectRoundTrip, WideImagesReopenWithTheirElementType) {
    auto c = std::make_shared<Cochlea>(1, nullptr);
    auto wide = std::make_shared<NdArray>(DType::UInt16, std::vector<std::int64_t>{2, 3, 1});
    for (std::size_t i = 0; i < wide->size(); ++i) wide->as<std::uint16_t>()[i] = static_cast<std::uint16_t>(1000 * i + 1);
    c->add_child(full_piece(c, 4, "wide", wide));
    QTemporaryDir dir;
    std::string path = dir.filePath("w.json").toStdString();
    save_project_file(cochlea_to_json(*c), path);

    auto back = load_orvan_file(path);
    ASSERT_TRUE(back);
    const NdArray& img = *piece_of(*back, 4).image;
    EXPECT_EQ(img.dtype(), DType::UInt16);
    EXPECT_EQ(img.shape(), (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ(img.bytes(), wide->bytes());
    EXPECT_EQ(piece_of(*back, 4).dtype, "uint16");
}

TEST(ProjectReader, ElementTypeFollowsTheByteCount) {
    struct Case {
        Value dtype;
        const char* image;  // Base64
        const char* result;  // dtype name, or the error kind
    };
    // Shape [2, 3, 1]: 6 bytes are 8-bit whatever "dtype" says, 12 bytes need a 2-byte type.
    for (const Case& k : {Case{"uint8", "AAECAwQF", "uint8"}, Case{"uint16", "AAECAwQF", "uint8"},
                          Case{"float32", "AAECAwQF", "uint8"}, Case{nullptr, "AAECAwQF", "uint8"},
                          Case{"uint16", "AAECAwQFBgcICQoL", "uint16"}, Case{"int16", "AAECAwQFBgcICQoL", "int16"},
                          Case{"<u2", "AAECAwQFBgcICQoL", "ValueError"}, Case{3, "AAECAwQFBgcICQoL", "ValueError"},
                          Case{"uint8", "AAECAwQFBgcICQoL", "ValueError"}, Case{"float64", "AAECAwQFBgcICQoL", "ValueError"}}) {
        Value doc = minimal_document();
        doc["pieces"][0]["image"] = k.image;
        doc["pieces"][0]["dtype"] = k.dtype;
        try {
            EXPECT_EQ(piece_of(load_doc(doc), 3).image->dtype_name(), k.result) << k.dtype;
        } catch (const orvan::Exception& e) {
            EXPECT_STREQ(e.kind(), k.result) << k.dtype << ": " << e.what();
        }
    }
}

TEST(ProjectReader, FollowsTheRecordsAsWritten) {
    Value doc = minimal_document();
    Value& cells = doc["pieces"][0]["children"];
    Value synapse{{"stateitem", "Synapse"}};  // skipped, needs nothing else
    Value edited = minimal_cell();
    edited["id"] = 8;
    edited["has_been_edited"] = true;
    edited["creator"] = {{"name", "me"}};
    edited["image_adjustments_at_creation"] = nullptr;
    Value unedited = minimal_cell();
    unedited["id"] = 9;
    unedited["has_been_edited"] = 0;
    Value again = minimal_cell();
    again["type"] = "OHC";  // same id 7: the later record wins, in the first one's place
    cells.push_back(synapse);
    cells.push_back(Value{{"stateitem", 1}});
    cells.push_back(edited);
    cells.push_back(unedited);
    cells.push_back(again);
    doc["pieces"].push_back(minimal_piece());
    doc["pieces"][1]["id"] = 4;
    doc["pieces"][1]["adjustment"] = "ignored";
    doc["pieces"][1]["pixel_size_z"] = "ignored";

    LoadResult r = load_doc(doc);
    EXPECT_TRUE(r.style_hint.is_null());
    EXPECT_TRUE(r.render_hint.is_null());
    EXPECT_EQ(r.cochlea->selected, (std::vector<std::int64_t>{4}));
    const Piece& p = piece_of(r, 3);
    EXPECT_EQ(p.children.keys(), (std::vector<std::int64_t>{7, 8, 9}));
    EXPECT_EQ(cell_of(p, 7).type, "OHC");
    EXPECT_TRUE(cell_of(p, 8).was_edited());
    EXPECT_EQ(cell_of(p, 8).get_creator().dump(), "{\"name\":\"me\"}");
    EXPECT_FALSE(cell_of(p, 9).was_edited());
    EXPECT_TRUE(cell_of(p, 9).get_creator().is_null());
    EXPECT_EQ(p.image->dtype(), DType::UInt8);
    EXPECT_EQ(p.image->shape(), (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ(p.image->data()[5], 5);
    EXPECT_EQ(piece_of(r, 4).adjustments.size(), 3u);
    EXPECT_TRUE(piece_of(r, 4).pixel_size_z.is_null());

    Value hints = minimal_document();
    hints["style_hint"] = nullptr;
    hints["render_hint"] = {{"flag", true}};
    LoadResult h = load_doc(hints);
    EXPECT_TRUE(h.style_hint.is_null());
    EXPECT_EQ(h.render_hint.dump(), "{\"flag\":true}");

    LoadResult empty = load_text(R"({"pieces": [], "id": 3, "style_hint": {"a": 1}})");
    EXPECT_TRUE(empty.cochlea->children.empty());
    EXPECT_TRUE(empty.cochlea->selected.empty());
    EXPECT_EQ(empty.style_hint.dump(), "{\"a\":1}");
}

TEST(ProjectReader, ReadsJsonExactly) {
    // Integers at both ends of the 64-bit range, escapes, and an image written with escapes.
    LoadResult r = load_text(
        "\xEF\xBB\xBF {\"id\": -9223372036854775808, \"pieces\": [{\"image\": \"\\u0041AEC\\/w==\", "
        "\"image_shape\": [4], \"filename\": \"/d/\\u00e9\\ud83d\\ude00\\n.tif\", \"id\": 9223372036854775807, "
        "\"freq_path\": [1e400, -1e-400, 1E2], \"microscopy_type\": \"\", \"microscopy_zoom\": \"\", \"animal\": "
        "\"\", \"relative_order\": 0, \"cell_thr\": 1, \"nms_thr\": 0.3, \"stain_label\": {}, \"pixel_size_xy\": "
        "0.5, \"eval_region\": [[1, 2.5]], \"eval_region_boxes\": null, \"apical_freq\": null, \"basal_freq\": 2e3, "
        "\"user_set_name\": \"n\", \"children\": [{\"stateitem\": \"Cell\", \"id\": -1, \"score\": 1, \"type\": "
        "\"OHC\", \"frequency\": 18446744073709551615, \"bbox\": [0, 0.5, 1e1, 9007199254740993], "
        "\"ground_truth\": true, \"line_to_path\": null}]}]}\r\n");
    EXPECT_EQ(r.cochlea->id, kMin);
    const Piece& p = piece_of(r, kMax);
    EXPECT_EQ(p.filename, "/d/\xc3\xa9\xf0\x9f\x98\x80\n.tif");
    EXPECT_EQ(p.image->bytes(), (std::vector<std::uint8_t>{0, 1, 2, 0xff}));
    EXPECT_EQ(p.freq_path.dump(), "[null,-0.0,100.0]");  // infinity has no JSON form
    EXPECT_TRUE(std::isinf(p.freq_path[0].get<double>()));
    EXPECT_EQ(p.cell_thr, 1);
    EXPECT_TRUE(p.cell_thr.is_number_integer());
    const Cell& c = cell_of(p, -1);
    EXPECT_EQ(c.frequency.get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(c.bbox[3].as_int(), 9007199254740993);  // not through a double
    EXPECT_TRUE(c.bbox[1].is_real());
}

TEST(ProjectReader, MissingPathGivesNothingAndAFolderFailsToOpen) {
    QTemporaryDir dir;
    EXPECT_FALSE(load_orvan_file(dir.filePath("nothing.json").toStdString()));
    EXPECT_THROW(load_orvan_file(dir.path().toStdString()), OSError);
}

TEST(ProjectReader, RefusesDamagedFiles) {
    auto without = [](const char* key, int level) {
        Value doc = minimal_document();
        Value& rec = level == 0 ? doc : level == 1 ? doc["pieces"][0] : doc["pieces"][0]["children"][0];
        rec.erase(key);
        return doc.dump();
    };
    auto with = [](const char* key, int level, Value v) {
        Value doc = minimal_document();
        Value& rec = level == 0 ? doc : level == 1 ? doc["pieces"][0] : doc["pieces"][0]["children"][0];
        rec[key] = std::move(v);
        return doc.dump();
    };
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {without("id", 0), "KeyError: 'id'"},
        {without("pieces", 0), "KeyError: 'pieces'"},
        {without("image", 1), "KeyError: 'image'"},
        {without("image_shape", 1), "KeyError: 'image_shape'"},
        {without("user_set_name", 1), "KeyError: 'user_set_name'"},
        {without("children", 1), "KeyError: 'children'"},
        {without("stateitem", 2), "KeyError: 'stateitem'"},
        {without("score", 2), "KeyError: 'score'"},
        {without("line_to_path", 2), "KeyError: 'line_to_path'"},
        {with("image", 1, "AAECAwQ"), "ValueError: Invalid base64-encoded string: the number of characters is not a multiple of 4"},
        {with("image", 1, "A*ECAwQF"), "ValueError: Invalid base64-encoded string: a character outside the Base64 alphabet"},
        {with("image", 1, 12), "ValueError: 'image' must be Base64 text, not number"},
        {with("image_shape", 1, {2, 3, 2}), "ValueError: cannot reshape array of size 6 into shape (2, 3, 2)"},
        {with("image_shape", 1, {-2, -3, 1}), "ValueError: 'image_shape' holds a negative or oversized dimension"},
        {with("image_shape", 1, {4294967296LL, 4294967296LL, 2}), "ValueError: array is too big"},
        {with("image_shape", 1, {2, 3.0, 1}), "ValueError: 'image_shape' must hold integers, not number"},
        {with("image_shape", 1, "6"), "ValueError: 'image_shape' must be a list of integers, not string"},
        {with("id", 0, 9223372036854775808ULL), "ValueError: 'id' is out of the 64-bit range"},
        {with("id", 1, "3"), "ValueError: 'id' must be an integer, not string"},
        {with("id", 2, 7.0), "ValueError: 'id' must be an integer, not number"},
        {with("filename", 1, nullptr), "ValueError: 'filename' must be a string, not null"},
        {with("relative_order", 1, true), "ValueError: 'relative_order' must be an integer, not boolean"},
        {with("cell_thr", 1, "0.5"), "ValueError: 'cell_thr' must be a number, not string"},
        {with("stain_label", 1, Value::array()), "ValueError: 'stain_label' must be an object, not array"},
        {with("eval_region", 1, {{1, 2, 3}}), "ValueError: 'eval_region' must hold [x, y] points of two numbers"},
        {with("bbox", 2, {1, 2, 3}), "ValueError: 'bbox' must hold four numbers, not 3"},
        {with("bbox", 2, {1, 2, 3, "4"}), "ValueError: 'bbox' must hold numbers, not string"},
        {with("ground_truth", 2, 1), "ValueError: 'ground_truth' must be true or false, not number"},
        {with("frequency", 2, "8k"), "ValueError: 'frequency' must be a number or null, not string"},
        {with("pieces", 0, Value::object()), "ValueError: 'pieces' must be a list of piece records, not object"},
        {with("children", 1, {1}), "ValueError: a cell record must be an object, not number"},
        {"[]", "ValueError: a project file must hold a JSON object, not array"},
        {"", "ValueError: invalid JSON at char 0: expecting a value"},
        {"{\"id\": 1,}", "ValueError: invalid JSON at char 9: expecting a property name in double quotes"},
        {"{\"id\": 01}", "ValueError: invalid JSON at char 9: invalid number '01'"},
        {"{\"id\": -}", "ValueError: invalid JSON at char 8: invalid number '-'"},
        {"{\"id\": 1.e5}", "ValueError: invalid JSON at char 11: invalid number '1.e5'"},
        {"{\"id\": tru}", "ValueError: invalid JSON at char 10: expecting a value"},
        {"{\"id\": \"abc", "ValueError: invalid JSON at char 11: unterminated string"},
        {"\xEF{}", "ValueError: invalid JSON at char 0: expecting a value"},
        {"{\"id\": NaN}", "ValueError: invalid JSON at char 7: expecting a value"},
        {"{\"a\": \"\x01\"}", "ValueError: invalid JSON at char 7: invalid control character in a string"},
        {"{\"a\": \"\xff\"}", "ValueError: invalid JSON at char 7: invalid UTF-8 in a string"},
        {"{\"a\": \"\\ud800\"}", "ValueError: invalid JSON at char 14: lone surrogate in a \\u escape"},
        {"{} {}", "ValueError: invalid JSON at char 3: extra data after the document"},
        {std::string(300, '[') + std::string(300, ']'), "ValueError: invalid JSON at char 256: nested too deeply"},
    };
    for (const Case& k : cases) EXPECT_EQ(load_error(k.text), k.error) << k.text.substr(0, 200);
}

TEST(ProjectReader, TokensAndImagesAcrossTheReadWindow) {
    // The file is read in windows of 1 MiB: every token kind must survive a boundary.
    constexpr std::size_t kWindow = 1 << 20;
    Value piece = minimal_piece();
    piece["filename"] = "/d/\u00e9t\u00e9.tif";
    piece["freq_path"] = {-1.25e-3, 9223372036854775807LL, true, nullptr, "a\"b\\c"};
    Value doc = minimal_document();
    doc["pieces"] = Value::array({piece});
    const std::string tail = doc.dump();
    for (std::size_t pad = kWindow - 260; pad < kWindow; pad += 3) {
        // {"style_hint":{"p":"xxx"},<tail without its opening brace>
        std::string text = "{\"style_hint\":{\"p\":\"" + std::string(pad - 20, 'x') + "\"}," + tail.substr(1);
        LoadResult r = load_text(text);
        const Piece& p = piece_of(r, 3);
        ASSERT_EQ(p.filename, "/d/\xc3\xa9t\xc3\xa9.tif") << pad;
        ASSERT_EQ(p.freq_path.dump(), piece["freq_path"].dump()) << pad;
        ASSERT_EQ(p.image->bytes(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5})) << pad;
        ASSERT_EQ(cell_of(p, 7).bbox, (std::vector<Number>{1, 2, 3, 4})) << pad;
    }

    // An image several windows long.
    auto c = std::make_shared<Cochlea>(1, nullptr);
    c->add_child(full_piece(c, 4, "big", image({1024, 1024, 3}, 5)));
    QTemporaryDir dir;
    std::string path = dir.filePath("big.json").toStdString();
    save_project_file(cochlea_to_json(*c), path);
    auto back = load_orvan_file(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(piece_of(*back, 4).image->bytes(), static_cast<const Piece&>(**c->children.find(4)).image->bytes());
}
