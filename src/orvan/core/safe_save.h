#pragma once
// Replaces a file atomically: everything goes to a temporary file in the same folder,
// which takes the target's place only on commit(). A writer that fails part way (or
// is destroyed without commit) leaves the earlier file as it was.

#include <QSaveFile>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvan {

class SafeSave {
public:
    // Opens the temporary file; OSError when it cannot be created.
    explicit SafeSave(const std::string& path);
    ~SafeSave();
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    // OSError when the bytes cannot be written.
    void write(std::string_view bytes);
    // Puts the new file in place of the old; OSError on failure.
    void commit();

private:
    [[noreturn]] void fail(const char* what) const;
    std::string path_;
    QSaveFile file_;
};

}  // namespace orvan
