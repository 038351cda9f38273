#pragma once
// Reads a file whole. A file too large for memory is the file's fault, not the
// program's: it is reported as OSError like any other unreadable file.

#include <QByteArray>
#include <string>

namespace orvan {

// OSError ("cannot read <path>: <reason>") when the file cannot be opened or read, or
// does not fit in memory.
QByteArray read_whole_file(const std::string& path);

}  // namespace orvan
