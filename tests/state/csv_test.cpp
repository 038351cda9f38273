// The cell table: its opening lines, the fixed header, the rows and their text forms,
// and the atomic replacement of an earlier table.

#include <gtest/gtest.h>

#include <QDir>
#include <sstream>

#include "fixtures.h"
#include "orvan/core/errors.h"
#include "orvan/state/save.h"

using namespace project_fixtures;

namespace {

const QDateTime kTime(QDate(2024, 3, 5), QTime(9, 7, 2));

const char* kHeader =
    "state_item,object_id,cell_type,frequency,score,bbox_x0,bbox_y0,bbox_x1,bbox_y1,center_x,center_y,filename,"
    "piece_id,line_to_path,piece_relative_order,pixel_size_xy,piece_name,image_dtype,image_shape,image_sha256,"
    "microscopy_type,microscopy_objective,animal,frequency_path,basal_frequency,apical_freqeucny,creator,was_edited,"
    "is_ground_truth,channel_0_stain_label,channel_1_stain_label,channel_2_stain_label,channel_0_stain_color,"
    "channel_1_stain_color,channel_2_stain_color,channel_0_brightness_at_creation,channel_0_contrast_at_creation,"
    "channel_1_brightness_at_creation,channel_1_contrast_at_creation,channel_2_brightness_at_creation,"
    "channel_2_contrast_at_creation";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> out;
    std::stringstream in(row);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    return out;
}

struct Table {
    QTemporaryDir dir;
    std::string path = dir.filePath("cells.csv").toStdString();
    std::vector<std::string> lines(const Cochlea& c) {
        export_to_csv(c, path, kTime);
        std::string text = read_text(path);
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find('\r'), std::string::npos);
        return lines_of(text);
    }
};

}  // namespace

TEST(CellTable, OpeningLinesAndHeader) {
    Table t;
    auto lines = t.lines(Cochlea(1, nullptr));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "SAVE LOCATION: " + t.path);
    EXPECT_EQ(lines[1], "SAVE TIME (YYYY/MM/DD HH:MM:SS): 2024/03/05 09:07:02");
    EXPECT_EQ(lines[2], kHeader);
    EXPECT_EQ(fields(lines[2]).size(), 41u);

    // The clock of the plain call is the local time, read between the two readings
    // around it (so a new year, day or minute during the call cannot fail the test).
    QDateTime before = QDateTime::currentDateTime();
    before.setTime(QTime(before.time().hour(), before.time().minute(), before.time().second()));
    export_to_csv(Cochlea(1, nullptr), t.path);
    QDateTime after = QDateTime::currentDateTime();
    std::string line = lines_of(read_text(t.path))[1];
    ASSERT_EQ(line.substr(0, 33), "SAVE TIME (YYYY/MM/DD HH:MM:SS): ");
    QDateTime written = QDateTime::fromString(QString::fromStdString(line.substr(33)), "yyyy/MM/dd HH:mm:ss");
    ASSERT_TRUE(written.isValid()) << line;
    EXPECT_LE(before, written);
    EXPECT_LE(written, after);
}

TEST(CellTable, OneFullRowPerAcceptedCell) {
    auto c = std::make_shared<Cochlea>(1, nullptr);
    auto p = full_piece(c, 9, "base, left", image({2, 3, 3}));
    p->add_child(full_cell(p, 4, "IHC"));
    p->add_child(std::make_shared<Synapse>(0, 0, 1, 1, 5, p));
    p->_candidate_children.set(6, full_cell(p, 6, "OHC"));
    c->add_child(p);
    auto other = full_piece(c, -2, "apex", image({1, 1, 1}));
    other->_candidate_children.set(7, full_cell(other, 7, "OHC"));
    c->add_child(other);

    Table t;
    auto lines = t.lines(*c);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3],
              "hair_cell,4,IHC,12.5,0.875,10,20,30,41,20.0,30.5,/data/base  left.tif,9,[[1  2]  [3  4]],2,288.0,"
              "base  left,uint8,(2  3  3),7a096cc12702bcfa647ee070d4f3ba4c2d1d715b484b55b825d0edba6545803b,"
              "confocal,63x,mouse,[[1.0  2.0]  [3.0  4.0]],None,8.5,model,False,True,CtBP2,GluA2,MyoVIIa,"
              "(255 0 0),(0 255 0),(0 0 255),5,1.5,-3,20,0,0.0");
}

TEST(CellTable, TextFormsAndCleaning) {
    auto c = std::make_shared<Cochlea>(1, nullptr);
    auto p = full_piece(c, kMin, "a,b", image({1, 2, 3}));
    p->set_stain_labels(Value{{"red", "x,y"}, {"green", "two\nlines"}, {"blue", Value::array({"q", 1})}});
    p->set_xy_pixel_size(false);
    p->set_basal_freq(1e-05);
    p->set_apical_freq(2.5e16);
    auto plain = full_cell(p, kMax, "OHC", nullptr);
    plain->set_image_adjustments_at_creation(nullptr);
    plain->set_creator(Value{{"who", "me, myself"}});
    plain->set_as_edited();
    plain->bbox = {Number(10.0), Number(20.0), Number(30.0), Number(40.0)};
    p->add_child(plain);
    c->add_child(p);

    Table t;
    auto lines = t.lines(*c);
    ASSERT_EQ(lines.size(), 4u);
    auto f = fields(lines[3]);
    ASSERT_EQ(f.size(), 41u);
    EXPECT_EQ(f[1], "9223372036854775807");
    EXPECT_EQ(f[3], "None");
    EXPECT_EQ(std::vector<std::string>(f.begin() + 5, f.begin() + 11),
              (std::vector<std::string>{"10.0", "20.0", "30.0", "40.0", "20.0", "30.0"}));
    EXPECT_EQ(f[12], "-9223372036854775808");
    EXPECT_EQ(f[15], "False");
    EXPECT_EQ(f[16], "a b");
    EXPECT_EQ(f[18], "(1  2  3)");
    EXPECT_EQ(f[24], "1e-05");
    EXPECT_EQ(f[25], "2.5e+16");
    EXPECT_EQ(f[26], "{'who': 'me  myself'}");
    EXPECT_EQ(f[27], "True");
    EXPECT_EQ(f[29], "x y");
    EXPECT_EQ(f[30], "two lines");
    EXPECT_EQ(f[31], "['q'  1]");
    EXPECT_EQ(std::vector<std::string>(f.begin() + 35, f.end()), std::vector<std::string>(6, "ERROR"));
}

TEST(CellTable, AFailedExportKeepsTheEarlierFile) {
    Table t;
    export_to_csv(Cochlea(1, nullptr), t.path, kTime);
    const std::string before = read_text(t.path);

    auto broken = [](auto change) {
        auto c = std::make_shared<Cochlea>(1, nullptr);
        auto p = full_piece(c, 2, "p", image({1, 1, 1}));
        auto cell = full_cell(p, 3, "OHC");
        p->add_child(full_cell(p, 1, "OHC"));  // a good row before the failing one
        p->add_child(cell);
        c->add_child(p);
        change(*p, *cell);
        return c;
    };
    struct Case {
        std::shared_ptr<Cochlea> c;
        const char* kind;
    };
    const Case cases[] = {
        {broken([](Piece&, Cell& x) { x.bbox.pop_back(); }), "ValueError"},
        {broken([](Piece& p, Cell&) { p.stain_label.erase("green"); }), "KeyError"},
        {broken([](Piece& p, Cell&) { p.image.reset(); }), "ValueError"},
        {broken([](Piece&, Cell& x) {
             Value adj = x.get_image_adjustments_at_creation();
             adj.erase(2);
             x.set_image_adjustments_at_creation(adj);
         }),
         "IndexError"},
        {broken([](Piece&, Cell& x) {
             Value adj = x.get_image_adjustments_at_creation();
             adj[1].erase("contrast");
             x.set_image_adjustments_at_creation(adj);
         }),
         "KeyError"},
    };
    for (const Case& k : cases) {
        try {
            export_to_csv(*k.c, t.path, kTime);
            ADD_FAILURE() << "no error for " << k.kind;
        } catch (const orvan::Exception& e) {
            EXPECT_STREQ(e.kind(), k.kind) << e.what();
        }
        EXPECT_EQ(read_text(t.path), before);
    }
    EXPECT_EQ(QDir(t.dir.path()).entryList(QDir::Files), QStringList{"cells.csv"});  // no temporary left

    EXPECT_THROW(export_to_csv(Cochlea(1, nullptr), t.dir.filePath("no/such/dir.csv").toStdString(), kTime),
                 OSError);
    EXPECT_THROW(export_to_csv(Cochlea(1, nullptr), t.dir.path().toStdString(), kTime), OSError);
}
