#include "orvan/cabr/vault_reader.h"

#include <H5Cpp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "orvan/core/errors.h"
#include "orvan/core/number.h"
#include "orvan/core/pytext.h"

namespace orvan::cabr {

namespace {

// Sizes a recording may give before it is refused rather than read into memory.
constexpr hsize_t kMaxTrials = hsize_t{1} << 24;
constexpr hsize_t kMaxKeptValues = hsize_t{1} << 28;

// What a file may unpack to: deflate, the strongest packing a recording is written with,
// makes at most 1032 bytes of one; the spare leaves room for the objects of a small file.
constexpr hsize_t kDeflateRatio = 1032;
constexpr hsize_t kSpareBytes = hsize_t{1} << 20;
// The kept values one read of the samples aims at: 2 MiB of doubles.
constexpr hsize_t kBlockValues = hsize_t{1} << 18;
// A chunk larger than its dataset is taken up to this size; h5py picks chunks of at most 1 MiB.
constexpr hsize_t kMaxChunkBytes = hsize_t{64} << 20;
// The memory one trial takes in the result beside its samples: its trace with the shared
// pointer's control block and the allocation headers, the two pointers to it (the list of
// every trial's trace and the experiment's), its level and frequency as read, its place in
// the sort and its experiment's index.
constexpr hsize_t kTrialBytes = sizeof(state::ABRWaveform) + 64 + 2 * sizeof(state::ABRWaveformPtr) +
                                2 * (sizeof(Number) + sizeof(std::int64_t)) + sizeof(hsize_t) + sizeof(std::size_t);

hsize_t times(hsize_t a, hsize_t b) {
    hsize_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? ~hsize_t{0} : r;
}

hsize_t plus(hsize_t a, hsize_t b) {
    hsize_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? ~hsize_t{0} : r;
}

// The bytes a recording may make in memory: a constant times the size of its file, so
// that what a dataset declares but never stores costs nothing before it is refused.
struct Budget {
    hsize_t file_size = 0;
    hsize_t bytes = 0;
    explicit Budget(hsize_t size) : file_size(size), bytes(plus(times(size, kDeflateRatio), kSpareBytes)) {}
    std::string refusal() const { return "more than the " + std::to_string(file_size) + "-byte file can hold"; }
};

std::string shape_text(const std::vector<hsize_t>& dims) {
    std::vector<std::string> items;
    for (hsize_t d : dims) items.push_back(py::repr(static_cast<std::int64_t>(d)));
    return py::tuple(items);
}

std::vector<hsize_t> dims_of(const H5::DataSpace& space) {
    const int rank = space.getSimpleExtentNdims();
    std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 0)));
    if (rank > 0) space.getSimpleExtentDims(dims.data());
    return dims;
}

bool is_numeric(H5T_class_t c) {
    return c == H5T_INTEGER || c == H5T_FLOAT;
}

// libhdf5 converts numbers bit by bit from the type's own description; a description whose
// bits lie outside the type (a damaged file) overruns its buffers, so refuse it first.
void check_number_type(const H5::DataType& type, const std::string& what) {
    const hid_t id = type.getId();
    const H5T_class_t cls = type.getClass();
    const std::size_t size = type.getSize();
    const std::size_t precision = H5Tget_precision(id);
    const int offset = H5Tget_offset(id);
    const std::size_t bits = 8 * size;
    bool sound = size >= 1 && size <= (cls == H5T_INTEGER ? 8u : 16u) && precision >= 1 && offset >= 0 &&
                 static_cast<std::size_t>(offset) <= bits && precision <= bits - static_cast<std::size_t>(offset);
    if (sound && cls == H5T_FLOAT) {
        std::size_t spos = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
        const std::size_t lo = static_cast<std::size_t>(offset), hi = lo + precision;
        auto within = [&](std::size_t pos, std::size_t len) { return pos >= lo && len <= hi - lo && pos <= hi - len; };
        sound = H5Tget_fields(id, &spos, &epos, &esize, &mpos, &msize) >= 0 && within(spos, 1) && esize >= 1 &&
                esize <= 32 && within(epos, esize) && msize >= 1 && within(mpos, msize);
    }
    if (!sound) throw ValueError(what + " has a malformed number type");
}

std::string quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

// Only what this file holds is read. Any link but a hard one may lead out of the file
// (an external link names another file; a soft link's path may run through one), so it
// is refused before anything follows it.
void check_hard_link(const H5::H5File& file, const char* name) {
    H5L_info_t info{};
    if (H5Lget_info(file.getId(), name, &info, H5P_DEFAULT) < 0)
        throw H5::Exception("H5Lget_info", "cannot read the link " + quoted(name));
    if (info.type == H5L_TYPE_HARD) return;
    const char* kind = info.type == H5L_TYPE_SOFT       ? "a soft link"
                       : info.type == H5L_TYPE_EXTERNAL ? "an external link"
                                                        : "a user-defined link";
    throw ValueError(quoted(name) + " is " + kind + ", not a dataset stored in this file");
}

// The chunk dimensions of a chunked dataset.
std::vector<hsize_t> chunk_dims(hid_t dcpl, const char* name) {
    const int rank = H5Pget_chunk(dcpl, 0, nullptr);
    std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 0)));
    if (rank < 1 || H5Pget_chunk(dcpl, rank, dims.data()) != rank)
        throw H5::Exception("H5Pget_chunk", "cannot read the chunks of " + quoted(name));
    return dims;
}

// libhdf5 unpacks every chunk a read touches whole and keeps nothing for a chunk never
// written. A chunk larger than both its dataset and kMaxChunkBytes is refused, and so are
// stored chunks that unpack to more than the file can hold: with several packing filters
// in a row a chunk of 64 MiB takes a few hundred bytes of the file.
void check_chunks(const H5::DataSet& ds, hid_t dcpl, const char* name, hsize_t declared, const Budget& budget) {
    hsize_t chunk = ds.getDataType().getSize();
    for (hsize_t d : chunk_dims(dcpl, name)) chunk = times(chunk, d);
    if (chunk > declared && chunk > kMaxChunkBytes)
        throw ValueError(quoted(name) + " is stored in chunks of " + std::to_string(chunk) + " bytes, more than its " +
                         std::to_string(declared) + " bytes of data and more than " + std::to_string(kMaxChunkBytes));
    hsize_t stored = 0;
    if (H5Dget_num_chunks(ds.getId(), ds.getSpace().getId(), &stored) < 0)
        throw H5::Exception("H5Dget_num_chunks", "cannot count the chunks of " + quoted(name));
    if (times(stored, chunk) > budget.bytes)
        throw ValueError(quoted(name) + " stores " + std::to_string(stored) + " chunks of " + std::to_string(chunk) +
                         " bytes, " + budget.refusal());
}

// Raw data kept in other files (any path on this machine, a FIFO that never answers among
// them) or mapped from other datasets is refused before any of it is read, and so is a
// dataset that declares more data than the file can hold: data never written reads as
// fill values, which the file does not hold. Contiguous and compact data must hold every
// value of the dataspace: libhdf5 reads as far as the dataspace reaches, past a shorter
// storage into other bytes of the file or, for compact data, past its buffer. Contiguous
// data never written has no address and reads as fill.
void check_storage(const H5::DataSet& ds, const char* name, const Budget& budget) {
    const H5::DSetCreatPropList dcpl = ds.getCreatePlist();
    const H5D_layout_t layout = H5Pget_layout(dcpl.getId());
    const int external = H5Pget_external_count(dcpl.getId());
    if (layout < 0 || external < 0) throw H5::Exception("H5Pget_layout", "cannot read the layout of " + quoted(name));
    if (layout == H5D_VIRTUAL)
        throw ValueError(quoted(name) + " is a virtual dataset, its data lies in other datasets");
    if (external > 0) throw ValueError(quoted(name) + " keeps its raw data in an external file");
    const hssize_t points = ds.getSpace().getSimpleExtentNpoints();
    const std::size_t size = ds.getDataType().getSize();
    const hsize_t declared = times(static_cast<hsize_t>(std::max<hssize_t>(points, 0)), size);
    if (declared > budget.bytes)
        throw ValueError(quoted(name) + " declares " + std::to_string(declared) + " bytes of data, " + budget.refusal());
    if (layout == H5D_CHUNKED) return check_chunks(ds, dcpl.getId(), name, declared, budget);
    if (layout != H5D_COMPACT && layout != H5D_CONTIGUOUS) return;
    if (layout == H5D_CONTIGUOUS && H5Dget_offset(ds.getId()) == HADDR_UNDEF) return;
    const hsize_t held = ds.getStorageSize();
    if (held >= declared) return;
    throw ValueError(quoted(name) + " holds " + std::to_string(held) + " bytes of raw data for " +
                     std::to_string(points) + " values of " + std::to_string(size) + " bytes");
}

// The dataset `name` of the root group, refused unless its data lies whole in this file.
H5::DataSet open_dataset(const H5::H5File& file, const char* name, const Budget& budget) {
    if (!file.nameExists(name)) throw KeyError(name);
    check_hard_link(file, name);
    if (file.childObjType(name) != H5O_TYPE_DATASET) throw ValueError(quoted(name) + " is not a dataset");
    H5::DataSet ds = file.openDataSet(name);
    check_storage(ds, name, budget);
    return ds;
}

// The sampling frequency: one finite, positive number, as a scalar or one-element array.
double read_fs(const H5::DataSet& waveforms) {
    if (!waveforms.attrExists("fs")) throw KeyError("fs");
    const H5::Attribute attr = waveforms.openAttribute("fs");
    if (!is_numeric(attr.getTypeClass())) throw TypeError("attribute \"fs\" of \"waveforms\" is not a number");
    if (attr.getSpace().getSimpleExtentNpoints() != 1)
        throw ValueError("attribute \"fs\" of \"waveforms\" holds " +
                         py::repr(static_cast<std::int64_t>(attr.getSpace().getSimpleExtentNpoints())) +
                         " values, not one");
    check_number_type(attr.getDataType(), "attribute \"fs\" of \"waveforms\"");
    double fs = 0.0;
    attr.read(H5::PredType::NATIVE_DOUBLE, &fs);
    if (!std::isfinite(fs) || fs <= 0.0)
        throw ValueError("the sampling frequency fs must be a finite number above 0, got " + py::repr(fs));
    return fs;
}

// A float32 as the decimal it was written as: 11.3f reads 11.3, not 11.300000190734863.
double widen(float f) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0.0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

// Members that lie outside their record or over one another make no sense in a table, and
// libhdf5's record conversion reads out of bounds on them: refuse them before any read.
void check_layout(const H5::CompType& type) {
    const std::size_t size = type.getSize();
    const int members = type.getNmembers();
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (int i = 0; i < members; ++i) {
        const auto m = static_cast<unsigned>(i);
        const std::size_t offset = type.getMemberOffset(m);
        const std::size_t length = type.getMemberDataType(m).getSize();
        if (offset > size || length > size - offset)
            throw ValueError("field " + py::repr(type.getMemberName(m)) + " of \"trial_log\" lies outside its record");
        spans.emplace_back(offset, length);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i - 1].first + spans[i - 1].second > spans[i].first)
            throw ValueError("the fields of \"trial_log\" overlap");
}

// Member `name` of every record, converted by libhdf5 to `type`.
template <typename T>
std::vector<T> read_member(const H5::DataSet& log, const char* name, const H5::PredType& type, hsize_t records) {
    std::vector<T> v(records);
    H5::CompType mem(sizeof(T));
    mem.insertMember(name, 0, type);
    if (records) log.read(v.data(), mem);
    return v;
}

// One field of every record: integers as integers, reals as reals. Integers of up to
// 8 bytes convert exactly to int64 when signed and to uint64 when not; libhdf5 clamps a
// value its target cannot hold, so an unsigned field is never read as signed, and a value
// beyond int64, which a Number cannot hold as an integer, is refused.
std::vector<Number> read_field(const H5::DataSet& log, const H5::CompType& type, const char* name,
                               hsize_t records) {
    int index = -1;
    try {
        index = type.getMemberIndex(name);
    } catch (const H5::Exception&) {
        throw KeyError(name);
    }
    if (index < 0) throw KeyError(name);
    const auto member = static_cast<unsigned>(index);
    const H5T_class_t cls = type.getMemberClass(member);
    const std::string field = std::string("field \"") + name + "\" of \"trial_log\"";
    if (!is_numeric(cls)) throw TypeError(field + " is not numeric");
    const H5::DataType stored = type.getMemberDataType(member);
    check_number_type(stored, field);

    std::vector<Number> out;
    out.reserve(records);
    const H5T_sign_t sign = cls == H5T_INTEGER ? H5Tget_sign(stored.getId()) : H5T_SGN_NONE;
    if (sign == H5T_SGN_ERROR) throw H5::Exception("H5Tget_sign", "cannot read the sign of " + field);
    if (cls == H5T_INTEGER && sign == H5T_SGN_NONE) {
        for (std::uint64_t x : read_member<std::uint64_t>(log, name, H5::PredType::NATIVE_UINT64, records)) {
            if (x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw ValueError(field + " holds " + std::to_string(x) + ", beyond the integers this reader keeps");
            out.emplace_back(static_cast<std::int64_t>(x));
        }
    } else if (cls == H5T_INTEGER) {
        for (std::int64_t x : read_member<std::int64_t>(log, name, H5::PredType::NATIVE_INT64, records))
            out.emplace_back(x);
    } else if (stored.getSize() == sizeof(float)) {
        for (float x : read_member<float>(log, name, H5::PredType::NATIVE_FLOAT, records)) out.emplace_back(widen(x));
    } else {
        for (double x : read_member<double>(log, name, H5::PredType::NATIVE_DOUBLE, records)) out.emplace_back(x);
    }
    for (const Number& n : out)
        if (n.is_real() && !std::isfinite(n.to_double())) throw ValueError(field + " holds " + n.repr());
    return out;
}

// The trials one read of the samples covers: about kBlockValues kept values, in whole
// rows of chunks so that no chunk is unpacked twice.
hsize_t block_rows(const H5::DataSet& waveforms, hsize_t trials, hsize_t kept) {
    if (kept == 0) return std::max<hsize_t>(trials, 1);
    const H5::DSetCreatPropList dcpl = waveforms.getCreatePlist();
    const hsize_t rows =
        H5Pget_layout(dcpl.getId()) == H5D_CHUNKED ? std::max<hsize_t>(chunk_dims(dcpl.getId(), "waveforms")[0], 1) : 1;
    const hsize_t wanted = std::max<hsize_t>(kBlockValues / kept, 1);
    return std::max<hsize_t>(wanted / rows, 1) * rows;
}

std::vector<state::ABRExperimentPtr> read(const std::string& filepath, double abr_window) {
    H5::H5File file(filepath, H5F_ACC_RDONLY);
    const Budget budget(file.getFileSize());

    const H5::DataSet waveforms = open_dataset(file, "waveforms", budget);
    const double fs = read_fs(waveforms);

    const H5::DataSpace space = waveforms.getSpace();
    const std::vector<hsize_t> dims = dims_of(space);
    if (dims.size() != 3)
        throw IndexError("\"waveforms\" must have three axes (trial, 1, sample), got the shape " + shape_text(dims));
    if (!is_numeric(waveforms.getTypeClass())) throw TypeError("\"waveforms\" does not hold numbers");
    check_number_type(waveforms.getDataType(), "\"waveforms\"");
    if (dims[1] != 1)
        throw ValueError("the middle axis of \"waveforms\" must have length 1, got the shape " + shape_text(dims));
    const hsize_t trials = dims[0];
    const hsize_t samples = dims[2];
    if (trials > kMaxTrials)
        throw ValueError("\"waveforms\" holds " + py::repr(static_cast<std::int64_t>(trials)) +
                         " trials, more than this reader takes");

    // int(abr_window * fs), taken only as far as the traces reach.
    const double window = abr_window * fs;
    const hsize_t kept = window >= static_cast<double>(samples) ? samples : static_cast<hsize_t>(window);
    if (kept != 0 && trials > kMaxKeptValues / kept)
        throw ValueError("the window keeps " + py::repr(static_cast<std::int64_t>(trials)) + " x " +
                         py::repr(static_cast<std::int64_t>(kept)) + " values, more than this reader takes");
    // The traces with their samples, and at most as many samples again in the read buffer,
    // within the file's bound: a log of many records and no samples costs no more than
    // its file either.
    const hsize_t memory = times(trials, plus(kTrialBytes, times(kept, 2 * sizeof(double))));
    if (memory > budget.bytes)
        throw ValueError("\"waveforms\" holds " + py::repr(static_cast<std::int64_t>(trials)) +
                         " trials whose traces take " + std::to_string(memory) + " bytes in memory, " +
                         budget.refusal());

    const H5::DataSet log = open_dataset(file, "trial_log", budget);
    if (log.getTypeClass() != H5T_COMPOUND) throw TypeError("\"trial_log\" is not a table of records");
    const std::vector<hsize_t> log_dims = dims_of(log.getSpace());
    if (log_dims.size() != 1)
        throw ValueError("\"trial_log\" must have one axis, got the shape " + shape_text(log_dims));
    const hsize_t records = log_dims[0];
    if (records != trials)
        throw IndexError("\"trial_log\" holds " + py::repr(static_cast<std::int64_t>(records)) +
                         " records for " + py::repr(static_cast<std::int64_t>(trials)) + " trials");
    const H5::CompType log_type = log.getCompType();
    check_layout(log_type);
    const std::vector<Number> levels = read_field(log, log_type, "level", records);
    const std::vector<Number> frequencies = read_field(log, log_type, "frequency", records);

    // Trials grouped by frequency in one stable sort: a pass over every trial per distinct
    // frequency would be quadratic in a log of many distinct frequencies. Within a frequency
    // the highest level comes first, equal levels in record order: the order add_waveform
    // gives them, so that each trace is added at the end of its experiment's list rather
    // than moving the traces behind it.
    std::vector<hsize_t> order(trials);
    for (hsize_t t = 0; t < trials; ++t) order[t] = t;
    std::stable_sort(order.begin(), order.end(), [&](hsize_t a, hsize_t b) {
        const auto by_frequency = frequencies[a] <=> frequencies[b];
        return by_frequency < 0 || (by_frequency == 0 && levels[a] > levels[b]);
    });

    // One experiment per frequency, ascending; trial t belongs to out[group[t]].
    const double sample_rate = 1000000.0 / fs;
    std::vector<state::ABRExperimentPtr> out;
    std::vector<std::size_t> group(trials);
    for (std::size_t first = 0; first < order.size();) {
        const Number& f = frequencies[order[first]];
        std::size_t last = first;
        while (last < order.size() && frequencies[order[last]] == f) group[order[last++]] = out.size();
        out.push_back(std::make_shared<state::ABRExperiment>(filepath, f, sample_rate));
        first = last;
    }

    // Every trial's trace, made as its block of trials is read, then added in order.
    std::vector<state::ABRWaveformPtr> traces(trials);
    const hsize_t block = block_rows(waveforms, trials, kept);
    std::vector<double> buffer(std::min(block, trials) * kept);
    for (hsize_t first = 0; first < trials; first += block) {
        const hsize_t n = std::min(block, trials - first);
        if (kept != 0) {
            H5::DataSpace selection = space;
            const hsize_t start[3] = {first, 0, 0};
            const hsize_t count[3] = {n, 1, kept};
            selection.selectHyperslab(H5S_SELECT_SET, count, start);
            // Memory of the selection's own shape: libhdf5 maps a selection onto chunks of
            // another shape one value at a time.
            waveforms.read(buffer.data(), H5::PredType::NATIVE_DOUBLE, H5::DataSpace(3, count), selection);
        }
        for (hsize_t i = 0; i < n; ++i) {
            const double* row = buffer.data() + i * kept;
            std::vector<double> data(kept);
            for (hsize_t j = 0; j < kept; ++j) data[j] = row[j] * 1000000.0;
            const hsize_t t = first + i;
            traces[t] = std::make_shared<state::ABRWaveform>(levels[t], std::move(data), 1.0, out[group[t]]);
        }
    }
    for (hsize_t t : order) out[group[t]]->add_waveform(std::move(traces[t]));
    return out;
}

}  // namespace

std::vector<state::ABRExperimentPtr> load(const std::string& filepath, double abr_window) {
    if (!std::isfinite(abr_window) || abr_window < 0.0)
        throw ValueError("the window must be a finite number of seconds, at least 0, got " + py::repr(abr_window));
    H5::Exception::dontPrint();
    try {
        return read(filepath, abr_window);
    } catch (const H5::Exception& e) {
        throw OSError("cannot read " + filepath + " as an ABR recording: " + e.getDetailMsg());
    } catch (const std::bad_alloc&) {
        throw ValueError(filepath + ": the recording does not fit in memory");
    }
}

}  // namespace orvan::cabr
