// Feeds arbitrary bytes to the image reader through a file, as the import dialog does.
// Only the reader's own errors are expected; anything else is a finding. A small
// ceiling keeps inputs that announce large images from exhausting the fuzzer's memory.

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvan/core/errors.h"
#include "orvan/core/warn.h"
#include "orvan/lib/io.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Qt's JPEG support is a plugin that needs the application object.
    static int argc = 1;
    static char name[] = "fuzz_image_read";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(argc, argv);
    // Qt's decoders and our own warnings speak on every damaged input; only crashes count.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    orvan::set_warning_handler([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzzing::write_input(data, size);
    try {
        orvan::NdArray a = orvan::lib::imread(path, std::uint64_t{8} << 20);
        const auto& s = a.shape();
        if (s.size() != 3 || s[2] != 3 || a.nbytes() != static_cast<std::size_t>(s[0] * s[1] * 3) * a.itemsize())
            std::abort();
        if (a.dtype() != orvan::DType::UInt8 && a.dtype() != orvan::DType::UInt16 && a.dtype() != orvan::DType::Float32)
            std::abort();
    } catch (const orvan::OSError&) {
    }
    return 0;
}
