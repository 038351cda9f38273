// The model as a library: a tree built, saved, read back and exported with nothing but
// core/ and state/ headers, and no QApplication.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "orvan/core/errors.h"
#include "orvan/state/cell.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/load.h"
#include "orvan/state/piece.h"
#include "orvan/state/save.h"

using namespace orvan;
using namespace orvan::state;

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StateOnly : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("orvan_state_only_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

}  // namespace

TEST_F(StateOnly, SavesLoadsAndExportsWithoutWidgets) {
    auto cochlea = std::make_shared<Cochlea>(3, nullptr);
    auto img = std::make_shared<NdArray>(DType::UInt8, std::vector<std::int64_t>{2, 2, 3});
    for (std::size_t i = 0; i < img->nbytes(); ++i) img->data()[i] = static_cast<std::uint8_t>(i);
    auto piece = std::make_shared<Piece>(img, "/data/apex.tif", 7, cochlea);
    piece->set_stain_labels(Value{{"red", "CtBP2"}, {"green", "GluA2"}, {"blue", "MyoVIIa"}});
    piece->add_child(std::make_shared<Cell>(
        CellArgs{.id = 1, .parent = piece, .score = 0.5, .type = "OHC", .bbox = {Number(1), Number(2), Number(5), Number(6)}}));
    cochlea->add_child(piece);

    save_orvan_file(*cochlea, path("p.orvan"), Value{{"alpha", 0.5}});
    const std::string text = read_text(path("p.orvan"));
    auto loaded = load_orvan_file(path("p.orvan"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->style_hint.dump(), "{\"alpha\":0.5}");
    const auto& back = static_cast<const Piece&>(**loaded->cochlea->children.find(7));
    EXPECT_EQ(back.image->bytes(), img->bytes());
    EXPECT_EQ(back.children.keys(), std::vector<std::int64_t>{1});

    LoadResult staged = load(read_project_document(path("p.orvan")));
    save_project_file(cochlea_to_json(*staged.cochlea, staged.style_hint, staged.render_hint), path("q.orvan"));
    EXPECT_EQ(read_text(path("q.orvan")), text);

    export_to_csv(*loaded->cochlea, path("cells.csv"));
    const std::string table = read_text(path("cells.csv"));
    EXPECT_NE(table.find("\nhair_cell,1,OHC,"), std::string::npos) << table;
    EXPECT_THROW(read_project_document(path("missing.orvan")), OSError);
}
