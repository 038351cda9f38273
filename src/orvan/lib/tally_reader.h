#pragma once
// Reads hair-cell boxes from a Pascal-VOC-style XML annotation file and turns them into
// cells for a piece. The box reading stays free of Qt because the training data uses it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Declared only, so that readers of the boxes alone need no Qt headers.
namespace orvan::state {
class StateItem;
class Cell;
}  // namespace orvan::state

namespace orvan::lib {

// Class numbers of the boxes.
namespace CellClassId {
inline constexpr std::int64_t OHC = 1;  // outer hair cell
inline constexpr std::int64_t IHC = 2;  // inner hair cell
}  // namespace CellClassId

// [xmin, ymin, xmax, ymax] exactly as written; neither order nor range is checked.
using Box = std::array<std::int64_t, 4>;
using BoxesAndLabels = std::pair<std::vector<Box>, std::vector<std::int64_t>>;

// Objects nested in objects share the boxes below them, so a result can grow with the
// square of a file's size. Real annotations hold thousands of boxes; a file whose
// result would pass this many (160 MB of boxes and labels) is refused before any is built.
inline constexpr std::size_t kMaxBoxes = 4'000'000;

// The boxes named "OHC" or "IHC" in the file at `f`, with their class numbers, in the
// order they are found. Every "object" element (the root included) pairs the "bndbox"
// and "name" elements below it, first with first, up to the shorter count.
// Throws OSError when the file cannot be read, ValueError when it is not well-formed XML,
// a coordinate is not a decimal integer that fits in 64 bits (or has no text), the
// result would hold more than `max_boxes` boxes or memory runs out, and KeyError when a
// box lacks one of its four coordinate elements.
BoxesAndLabels data_from_xml(const std::string& f, std::size_t max_boxes = kMaxBoxes);

// Each cell with its tree row costs about 1 KB, so cells have a bound of their own.
inline constexpr std::size_t kMaxCells = 200'000;

// One new cell per box of `f` (ids 0..n-1, score 1.0, type "OHC" or "IHC"), each with
// `parent` as its parent. The cells are not added to `parent`. Throws as data_from_xml,
// with kMaxCells as the limit.
std::vector<std::shared_ptr<state::Cell>> cells_from_xml(const std::string& f, const std::shared_ptr<state::StateItem>& parent);

}  // namespace orvan::lib
