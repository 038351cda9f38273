// The project-file writer: record layouts and key orders, Base64, and its type checks.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "orvan/core/base64.h"
#include "orvan/core/errors.h"
#include "orvan/state/load.h"
#include "orvan/state/save.h"

using namespace project_fixtures;

namespace {

std::vector<std::string> keys_of(const Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, e] : v.items()) out.push_back(k);
    return out;
}

}  // namespace

TEST(ProjectWriter, RecordsHaveTheirKeysInFileOrder) {
    auto c = std::make_shared<Cochlea>(5, nullptr);
    auto p = full_piece(c, 9, "base", image({2, 3, 3}));
    p->add_child(full_cell(p, 1, "OHC"));
    c->add_child(p);
    Value doc = cochlea_to_json(*c);

    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"pieces", "id", "style_hint", "render_hint"}));
    EXPECT_EQ(keys_of(doc["pieces"][0]),
              (std::vector<std::string>{"stateitem", "user_set_name", "filename", "freq_path", "basal_freq",
                                        "apical_freq", "microscopy_type", "microscopy_zoom", "stain_label", "animal",
                                        "relative_order", "cell_thr", "nms_thr", "id", "dtype", "pixel_size_xy",
                                        "pixel_size_z", "filepath", "eval_region", "eval_region_boxes", "adjustment",
                                        "image", "image_shape", "children"}));
    EXPECT_EQ(keys_of(doc["pieces"][0]["children"][0]),
              (std::vector<std::string>{"stateitem", "type", "frequency", "bbox", "mask_verticies", "id", "score",
                                        "ground_truth", "line_to_path", "creator", "image_adjustments_at_creation",
                                        "has_been_edited"}));
}

TEST(ProjectWriter, PieceAndCellValues) {
    auto c = std::make_shared<Cochlea>(5, nullptr);
    auto p = full_piece(c, 9, "base", image({2, 3, 3}));
    auto cell = full_cell(p, 4, "IHC");
    cell->set_as_edited();
    p->add_child(cell);
    c->add_child(p);
    Value piece = cochlea_to_json(*c)["pieces"][0];

    EXPECT_EQ(piece["stateitem"], "Piece");
    EXPECT_EQ(piece["user_set_name"], "base");
    EXPECT_EQ(piece["filename"], "/data/base.tif");
    EXPECT_EQ(piece["filepath"], piece["filename"]);
    EXPECT_EQ(piece["id"], 9);
    EXPECT_EQ(piece["dtype"], "uint8");
    EXPECT_TRUE(piece["basal_freq"].is_null());
    EXPECT_EQ(piece["eval_region"].dump(), "[[1.0,2.0],[3.5,4.0]]");
    EXPECT_EQ(piece["adjustment"].dump(),
              "[{\"channel\":0,\"brightness\":0,\"contrast\":0.0,\"saturation\":0},"
              "{\"channel\":1,\"brightness\":0,\"contrast\":0.0,\"saturation\":0},"
              "{\"channel\":2,\"brightness\":0,\"contrast\":0.0,\"saturation\":0}]");
    EXPECT_EQ(piece["image_shape"].dump(), "[2,3,3]");
    Value rec = piece["children"][0];
    EXPECT_EQ(rec["bbox"].dump(), "[10,20,30,41]");
    EXPECT_EQ(rec["id"], 4);
    EXPECT_EQ(rec["ground_truth"], true);
    EXPECT_EQ(rec["has_been_edited"], true);
    EXPECT_EQ(rec["creator"], "model");
    EXPECT_EQ(rec, _cell_to_dict(*cell));
}

TEST(ProjectWriter, CandidatesFollowAcceptedCellsAndHintsAreStoredWhole) {
    auto c = std::make_shared<Cochlea>(5, nullptr);
    auto p = full_piece(c, 9, "base", image({1, 1, 1}));
    p->add_child(full_cell(p, 2, "OHC"));
    p->add_child(full_cell(p, 1, "OHC"));
    p->_candidate_children.set(3, full_cell(p, 3, "IHC"));
    c->add_child(p);
    c->add_child(full_piece(c, 8, "empty", image({1, 1, 1})));
    Value style{{"zeta", 1}, {"alpha", {1, 2}}};
    Value doc = cochlea_to_json(*c, style, Value{{"b", true}});

    std::vector<std::int64_t> ids;
    for (const auto& r : doc["pieces"][0]["children"]) ids.push_back(r["id"].get<std::int64_t>());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 1, 3}));
    EXPECT_EQ(doc["pieces"][1]["children"], Value::array());
    EXPECT_EQ(doc["style_hint"].dump(), style.dump());
    EXPECT_EQ(doc["render_hint"].dump(), "{\"b\":true}");

    Value empty = cochlea_to_json(Cochlea(0, nullptr));
    EXPECT_EQ(empty.dump(), "{\"pieces\":[],\"id\":0,\"style_hint\":null,\"render_hint\":null}");
}

TEST(ProjectWriter, RefusesWhatTheFormatCannotHold) {
    // A child of the cochlea that is not a piece.
    {
        auto c = std::make_shared<Cochlea>(1, nullptr);
        auto p = full_piece(c, 2, "p", image({1, 1, 1}));
        c->add_child(full_cell(p, 3, "OHC"));
        EXPECT_THROW(cochlea_to_json(*c), AssertionError);
    }
    // A synapse among the children or among the candidates.
    for (bool candidate : {false, true}) {
        auto c = std::make_shared<Cochlea>(1, nullptr);
        auto p = full_piece(c, 2, "p", image({1, 1, 1}));
        p->add_child(full_cell(p, 3, "OHC"));
        auto s = std::make_shared<Synapse>(0, 0, 1, 1, 4, p);
        if (candidate) p->_candidate_children.set(4, s);
        else p->add_child(s);
        c->add_child(p);
        try {
            cochlea_to_json(*c);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "");
        }
    }
    // Other kinds of node are passed over; a piece without an image cannot be written.
    {
        auto c = std::make_shared<Cochlea>(1, nullptr);
        auto p = full_piece(c, 2, "p", image({1, 1, 1}));
        p->add_child(full_piece(p, 5, "inner", image({1, 1, 1})));
        c->add_child(p);
        EXPECT_EQ(cochlea_to_json(*c)["pieces"][0]["children"], Value::array());
        p->image.reset();
        EXPECT_THROW(cochlea_to_json(*c), ValueError);
    }
}

TEST(Base64, EncodesAndDecodesTheStandardForm) {
    struct Case {
        std::string bytes, text;
    };
    for (const Case& k : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                          Case{"\xff\xfe\xfd", "//79"}, Case{std::string("\0\0\x3e", 3), "AAA+"}}) {
        auto* data = reinterpret_cast<const std::uint8_t*>(k.bytes.data());
        EXPECT_EQ(base64::encode(data, k.bytes.size()), k.text);
        auto back = base64::decode(k.text);
        EXPECT_EQ(std::string(back.begin(), back.end()), k.bytes) << k.text;
    }
    std::string a = array_to_base64(*image({2, 3, 3}));
    EXPECT_EQ(a.size(), 24u);
    EXPECT_EQ(a.find('='), std::string::npos);
    std::string b = array_to_base64(*image({1, 1, 1}, 7));
    EXPECT_EQ(b, "Bw==");

    NdArray flat = base64_to_array("Zm9vYg==");
    EXPECT_EQ(flat.dtype(), DType::UInt8);
    EXPECT_EQ(flat.shape(), (std::vector<std::int64_t>{4}));
}

TEST(Base64, RejectsAnythingButStrictPaddedText) {
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "=Zm9", "Zg==Zm9v", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v",
                            "Zm9v====", "Z=g=", "\xc3\xa9\xc3\xa9"}) {
        EXPECT_THROW(base64::decode(bad), ValueError) << bad;
        EXPECT_THROW(base64_to_array(bad), ValueError) << bad;
    }
}

TEST(ProjectWriter, StreamedSaveWritesTheSameBytes) {
    auto c = std::make_shared<Cochlea>(kMin, nullptr);
    auto big = full_piece(c, kMax, "big \"quoted\"\n", image({700, 500, 3}, 3));  // several encoding steps
    big->add_child(full_cell(big, 1, "OHC"));
    c->add_child(big);
    c->add_child(full_piece(c, 2, "small", image({1, 1, 1})));
    c->add_child(full_piece(c, 3, "empty", image({0, 4, 3})));
    Value style{{"a", 1.5}}, render{{"b", Value::array()}};
    QTemporaryDir dir;
    std::string whole = dir.filePath("whole.json").toStdString(), streamed = dir.filePath("streamed.json").toStdString();
    save_project_file(cochlea_to_json(*c, style, render), whole);
    save_orvan_file(*c, streamed, style, render);
    std::string text = read_text(whole);
    EXPECT_EQ(read_text(streamed), text);
    EXPECT_EQ(Value::parse(text), cochlea_to_json(*c, style, render));  // plain JSON for any reader

    EXPECT_THROW(save_project_file(Value{{"bad", "\xff"}}, whole), ValueError);
    EXPECT_EQ(read_text(whole), text);  // a failed save keeps the earlier file
    EXPECT_THROW(save_orvan_file(*c, dir.filePath("no/dir.json").toStdString()), OSError);
}

TEST(ProjectWriter, JsonTextOfNumbersAndStrings) {
    QTemporaryDir dir;
    std::string path = dir.filePath("t.json").toStdString();
    Value doc{{"real", Value::array({288.0, 1e-05, 2.5e16, -0.0, 0.1, 1e300})},
              {"int", Value::array({kMin, kMax, 18446744073709551615ULL})},
              {"none", Value::array({std::nan(""), INFINITY, nullptr, true})},
              {"text", "q\"b\\s\n\t\x01 \xc3\xa9"}};
    save_project_file(doc, path);
    EXPECT_EQ(read_text(path),
              "{\"real\":[288.0,1e-05,2.5e+16,-0.0,0.1,1e+300],"
              "\"int\":[-9223372036854775808,9223372036854775807,18446744073709551615],"
              "\"none\":[null,null,null,true],\"text\":\"q\\\"b\\\\s\\n\\t\\u0001 \xc3\xa9\"}");
}
