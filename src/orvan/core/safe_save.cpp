#include "orvan/core/safe_save.h"

#include "orvan/core/errors.h"

namespace orvan {

SafeSave::SafeSave(const std::string& path) : path_(path), file_(QString::fromStdString(path)) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) fail("cannot open");
}

SafeSave::~SafeSave() {
    if (file_.isOpen()) file_.cancelWriting();
}

void SafeSave::write(std::string_view bytes) {
    const char* p = bytes.data();
    qint64 left = static_cast<qint64>(bytes.size());
    while (left > 0) {
        qint64 n = file_.write(p, left);
        if (n <= 0) fail("cannot write");
        p += n;
        left -= n;
    }
}

void SafeSave::commit() {
    if (!file_.commit()) fail("cannot save");
}

void SafeSave::fail(const char* what) const {
    throw OSError(std::string(what) + " " + path_ + ": " + file_.errorString().toStdString());
}

}  // namespace orvan
