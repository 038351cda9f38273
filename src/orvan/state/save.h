#pragma once
// Writing a cochlea: the project-file document (pieces with metadata, Base64 images and
// cells, plus the render style and hints handed in), its JSON text on disk, and the
// cell table for analysis outside the program.

#include <QDateTime>
#include <string>

#include "orvan/core/ndarray.h"
#include "orvan/core/value.h"
#include "orvan/state/cell.h"
#include "orvan/state/cochlea.h"

namespace orvan::state {

// The project-file document: {"pieces", "id", "style_hint", "render_hint"}. Hints are
// stored whole; null when not given. AssertionError for a cochlea child that is not a
// Piece, ValueError for a Synapse among a piece's children or candidates.
Value cochlea_to_json(const Cochlea& cochlea, const Value& style_hint = nullptr,
                      const Value& render_hint = nullptr);
// The record of one cell, keys in the file's order.
Value _cell_to_dict(const Cell& c);
// Standard Base64 of the array's raw bytes (row-major, little-endian elements).
std::string array_to_base64(const NdArray& array);

// Writes a document as compact JSON text, replacing the file atomically. Long strings
// (the images) go to the file without an intermediate copy. ValueError for text that is
// not valid UTF-8, OSError when the file cannot be written.
void save_project_file(const Value& document, const std::string& filepath);
// The same file as save_project_file(cochlea_to_json(...)), byte for byte, without the
// images' Base64 text ever held whole in memory: the way to save a large project.
void save_orvan_file(const Cochlea& cochlea, const std::string& filepath, const Value& style_hint = nullptr,
                     const Value& render_hint = nullptr);

// The cell table: location and time lines, the 41-column header, one row per accepted
// cell. The file is replaced atomically; a failed export leaves an earlier one intact.
void export_to_csv(const Cochlea& cochlea, const std::string& filepath);
// The same with the SAVE TIME taken from `local_time` instead of the clock.
void export_to_csv(const Cochlea& cochlea, const std::string& filepath, const QDateTime& local_time);

}  // namespace orvan::state
