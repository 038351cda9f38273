#pragma once
// A store archive around a pickle, records stored plainly as LibTorch's writer stores them:
// hostile pickles reach the store reader this way, past the zip's checksums (the store's
// tests and its fuzz target).

#include <caffe2/serialize/inline_container.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace store_archive {

inline std::string around(std::string_view pickle) {
    std::string out;
    caffe2::serialize::PyTorchStreamWriter writer([&](const void* data, std::size_t n) {
        out.append(static_cast<const char*>(data), n);
        return n;
    });
    writer.writeRecord("data.pkl", pickle.data(), pickle.size());
    writer.writeEndOfFile();
    return out;
}

}  // namespace store_archive
