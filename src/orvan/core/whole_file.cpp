#include "orvan/core/whole_file.h"

#include <QFile>
#include <new>

#include "orvan/core/errors.h"

namespace orvan {

QByteArray read_whole_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw OSError("cannot read " + path + ": " + file.errorString().toStdString());
    try {
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw OSError("cannot read " + path + ": " + file.errorString().toStdString());
        return bytes;
    } catch (const std::bad_alloc&) {
        throw OSError("cannot read " + path + ": the file does not fit in memory");
    }
}

}  // namespace orvan
