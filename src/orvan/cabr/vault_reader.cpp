#include "orvan/cabr/vault_reader.h"

#include <H5Cpp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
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
// makes at most 1032 bytes of one. The spare lets a small file that was pre-allocated for
// many trials and written for few read as it would with h5py.
constexpr std::uint64_t kDeflateRatio = 1032;
constexpr std::uint64_t kSpareBytes = std::uint64_t{256} << 20;
// The kept values one read of the samples aims at: 2 MiB of doubles.
constexpr hsize_t kBlockValues = hsize_t{1} << 18;
// A chunk larger than its dataset is taken up to this size; h5py picks chunks of at most 1 MiB.
constexpr hsize_t kMaxChunkBytes = hsize_t{64} << 20;

// What the reading counts against its bound. A heap block costs malloc's header beside its
// bytes; make_shared puts a control block beside its object.
constexpr hsize_t kBlockHeader = 16;
constexpr hsize_t kControlBlock = 16;
// libhdf5 converts values through two buffers (conversion and background) of 1 MiB each,
// or of one value when that is larger, and inflates a chunk into a buffer it doubles until
// the chunk fits: up to three times the chunk while the last doubling copies it.
constexpr hsize_t kConversionBytes = hsize_t{1} << 20;
constexpr hsize_t kInflateCopies = 3;

// The level and the frequency of one record as libhdf5 converts them, in one read of both.
struct RawRecord {
    unsigned char level[8];
    unsigned char frequency[8];
};

// The memory one trial takes beside its samples: its trace with the shared pointer's control
// block, the pointer to it in the list of every trial's trace and up to three in its
// experiment's list (which add_waveform grows by doubling: twice its length, three times
// while it moves), its record as read and its level and frequency as numbers, and its place
// in the order, in the sort's buffer and in the list of experiment indices.
constexpr hsize_t kTrialBytes = sizeof(state::ABRWaveform) + kControlBlock + kBlockHeader +
                                4 * sizeof(state::ABRWaveformPtr) + sizeof(RawRecord) + 2 * sizeof(Number) +
                                2 * sizeof(hsize_t) + sizeof(std::size_t);

hsize_t times(hsize_t a, hsize_t b) {
    hsize_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? ~hsize_t{0} : r;
}

hsize_t plus(hsize_t a, hsize_t b) {
    hsize_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? ~hsize_t{0} : r;
}

hsize_t heap_block(hsize_t bytes) {
    return bytes ? plus(bytes, kBlockHeader) : 0;
}

// What libhdf5 takes to read values of `value_bytes` from a dataset in chunks of
// `chunk_bytes` (0: not chunked): its conversion buffers and the chunk being inflated.
hsize_t read_bytes(hsize_t value_bytes, hsize_t chunk_bytes) {
    return plus(times(2, std::max(kConversionBytes, value_bytes)), times(kInflateCopies, chunk_bytes));
}

// What a reading may take, counted as it goes: the memory it holds, and what the stored
// chunks of its datasets unpack to, both within one bound for the whole file.
struct Budget {
    hsize_t file_size = 0;
    hsize_t bytes = 0;
    bool own = true;        // the file's own bound, not one given
    hsize_t held = 0;       // memory counted so far
    hsize_t unpacked = 0;   // what the stored chunks counted so far unpack to
    std::string unpacked_by;  // the datasets they belong to

    Budget(hsize_t size, std::optional<std::uint64_t> given)
        : file_size(size), bytes(given ? *given : reading_bound(size)), own(!given) {}

    std::string refusal() const {
        return own ? "more than the " + std::to_string(file_size) + "-byte file can hold"
                   : "more than the " + std::to_string(bytes) + " bytes allowed";
    }

    // Counts `more` bytes of memory; false when the reading would then pass its bound.
    bool take(hsize_t more) {
        held = plus(held, more);
        return held <= bytes;
    }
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

std::string count_text(hsize_t n) {
    return py::repr(static_cast<std::int64_t>(n));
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

// libhdf5 unpacks every chunk a read touches whole, into a buffer of the chunk's size, and
// fills one so for a chunk never written when the dataset has filters. A chunk larger than
// both its dataset and kMaxChunkBytes is refused, and so are stored chunks that unpack, with
// those of the datasets counted before, to more than the bound: with several packing filters
// in a row a chunk of 64 MiB takes a few hundred bytes of the file. Returns the chunk's bytes.
hsize_t check_chunks(const H5::DataSet& ds, hid_t dcpl, const char* name, hsize_t declared, Budget& budget) {
    hsize_t chunk = ds.getDataType().getSize();
    for (hsize_t d : chunk_dims(dcpl, name)) chunk = times(chunk, d);
    if (chunk > declared && chunk > kMaxChunkBytes)
        throw ValueError(quoted(name) + " is stored in chunks of " + std::to_string(chunk) + " bytes, more than its " +
                         std::to_string(declared) + " bytes of data and more than " + std::to_string(kMaxChunkBytes));
    hsize_t stored = 0;
    if (H5Dget_num_chunks(ds.getId(), ds.getSpace().getId(), &stored) < 0)
        throw H5::Exception("H5Dget_num_chunks", "cannot count the chunks of " + quoted(name));
    const hsize_t unpacked = plus(budget.unpacked, times(stored, chunk));
    if (unpacked > budget.bytes) {
        std::string with;
        if (budget.unpacked)
            with = "; with those of " + budget.unpacked_by + " they unpack to " + std::to_string(unpacked) + " bytes";
        throw ValueError(quoted(name) + " stores " + std::to_string(stored) + " chunks of " + std::to_string(chunk) +
                         " bytes" + with + ", " + budget.refusal());
    }
    if (stored) budget.unpacked_by += (budget.unpacked_by.empty() ? "" : " and ") + quoted(name);
    budget.unpacked = unpacked;
    return chunk;
}

// A datatype libhdf5 hands out, closed when it goes.
struct TypeId {
    hid_t id;
    explicit TypeId(hid_t i) : id(i) {}
    TypeId(const TypeId&) = delete;
    TypeId& operator=(const TypeId&) = delete;
    ~TypeId() {
        if (id >= 0) H5Tclose(id);
    }
};

// The parameters libhdf5's nbit filter keeps for values of `type`, from index 3 on, as it
// derives them when the dataset is made: a class code and the size, then for a number its
// byte order, precision and offset, for an array its base, for a record its members' count
// and each member's offset and parameters. A base or member of any other class is passed
// through whole; at the top such a type has no parameters to check and is refused.
bool nbit_params(hid_t type, std::vector<unsigned>& out, bool top = true) {
    constexpr std::size_t kMaxParams = 256;  // what libhdf5 itself allows
    if (out.size() > kMaxParams) return false;
    const H5T_class_t cls = H5Tget_class(type);
    const auto size = static_cast<unsigned>(H5Tget_size(type));
    if (size == 0) return false;
    if (cls == H5T_INTEGER || cls == H5T_FLOAT) {
        const H5T_order_t order = H5Tget_order(type);
        const int offset = H5Tget_offset(type);
        if ((order != H5T_ORDER_LE && order != H5T_ORDER_BE) || offset < 0) return false;
        out.insert(out.end(), {1u, size, order == H5T_ORDER_LE ? 0u : 1u,
                               static_cast<unsigned>(H5Tget_precision(type)), static_cast<unsigned>(offset)});
    } else if (cls == H5T_ARRAY) {
        out.insert(out.end(), {2u, size});
        const TypeId base(H5Tget_super(type));
        if (base.id < 0 || !nbit_params(base.id, out, false)) return false;
    } else if (cls == H5T_COMPOUND) {
        const int members = H5Tget_nmembers(type);
        if (members < 0) return false;
        out.insert(out.end(), {3u, size, static_cast<unsigned>(members)});
        for (int i = 0; i < members && out.size() <= kMaxParams; ++i) {
            const auto m = static_cast<unsigned>(i);
            out.push_back(static_cast<unsigned>(H5Tget_member_offset(type, m)));
            const TypeId member(H5Tget_member_type(type, m));
            if (member.id < 0 || !nbit_params(member.id, out, false)) return false;
        }
    } else if (top || cls == H5T_NO_CLASS) {
        return false;
    } else {
        out.insert(out.end(), {4u, size});
    }
    return out.size() <= kMaxParams;
}

std::string filter_name(H5Z_filter_t id) {
    switch (id) {
        case H5Z_FILTER_DEFLATE: return "deflate";
        case H5Z_FILTER_SHUFFLE: return "shuffle";
        case H5Z_FILTER_FLETCHER32: return "fletcher32";
        case H5Z_FILTER_SZIP: return "szip";
        case H5Z_FILTER_NBIT: return "nbit";
        case H5Z_FILTER_SCALEOFFSET: return "scaleoffset";
        default: return "filter " + std::to_string(id);
    }
}

// libhdf5 sizes a chunk's decoding by its filters, not by the chunk: deflate grows its output
// until the stream ends (a few hundred bytes stacked twice make 256 MiB), and scaleoffset and
// nbit allocate what their stored parameters say. Its own filters cannot be replaced, so the
// pipeline is checked before any read: at most one filter whose output the chunk does not fix
// (deflate, szip or a plugin), so that what is decoded stays within that one filter's packing
// ratio of the stored bytes, and parameters of scaleoffset and nbit that agree with the chunk
// and its type.
void check_filters(const H5::DataSet& ds, const char* name) {
    const H5::DSetCreatPropList dcpl = ds.getCreatePlist();
    if (H5Pget_layout(dcpl.getId()) != H5D_CHUNKED) return;
    const int filters = H5Pget_nfilters(dcpl.getId());
    if (filters < 0) throw H5::Exception("H5Pget_nfilters", "cannot read the filters of " + quoted(name));
    const H5::DataType type = ds.getDataType();
    hsize_t values = 1;
    for (hsize_t d : chunk_dims(dcpl.getId(), name)) values = times(values, d);
    std::vector<std::string> unfixed;
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0, config = 0;
        std::size_t count = 0;
        char label[1];
        H5Z_filter_t id = H5Pget_filter2(dcpl.getId(), static_cast<unsigned>(i), &flags, &count, nullptr, sizeof label,
                                         label, &config);
        if (id < 0) throw H5::Exception("H5Pget_filter2", "cannot read the filters of " + quoted(name));
        if (id == H5Z_FILTER_SHUFFLE || id == H5Z_FILTER_FLETCHER32) continue;
        if (id != H5Z_FILTER_SCALEOFFSET && id != H5Z_FILTER_NBIT) {
            unfixed.push_back(filter_name(id));
            continue;
        }
        // libhdf5 hands out at most 256 parameters, as many as nbit may have.
        const std::size_t stored = count;
        std::vector<unsigned> params(std::min<std::size_t>(count, 256));
        count = params.size();
        if (count && H5Pget_filter2(dcpl.getId(), static_cast<unsigned>(i), &flags, &count, params.data(),
                                    sizeof label, label, &config) < 0)
            throw H5::Exception("H5Pget_filter2", "cannot read the filters of " + quoted(name));
        if (stored > params.size()) params.clear();
        bool agree = false;
        if (id == H5Z_FILTER_SCALEOFFSET) {
            // Parameters 2-4: the values of a chunk, their class (0 integer, 1 real) and size.
            const H5T_class_t cls = type.getClass();
            agree = params.size() > 4 && (cls == H5T_INTEGER || cls == H5T_FLOAT) && params[2] == values &&
                    params[3] == (cls == H5T_INTEGER ? 0u : 1u) && params[4] == type.getSize();
        } else {
            // Parameter 0 counts them, 1 says whether the values are stored whole (libhdf5 then
            // decodes nothing), 2 is the values of a chunk, the rest describe the type.
            std::vector<unsigned> wanted{0, 0, static_cast<unsigned>(values)};
            agree = values <= std::numeric_limits<unsigned>::max() && nbit_params(type.getId(), wanted) &&
                    params.size() == wanted.size() && params[0] == wanted.size() &&
                    std::equal(params.begin() + 2, params.end(), wanted.begin() + 2);
        }
        if (!agree)
            throw ValueError(quoted(name) + " has " + filter_name(id) + " parameters that do not match its chunks of " +
                             count_text(values) + " values of " + std::to_string(type.getSize()) + " bytes");
    }
    if (unfixed.size() > 1) {
        std::string list;
        for (const std::string& f : unfixed) list += (list.empty() ? "" : ", ") + f;
        throw ValueError(quoted(name) + " is packed by " + std::to_string(unfixed.size()) +
                         " filters in a row whose output its chunks do not bound (" + list + ")");
    }
}

// A dataset of this file, with the bytes of its chunks (0 when it is not chunked).
struct Stored {
    H5::DataSet ds;
    hsize_t chunk = 0;
};

// Raw data kept in other files (any path on this machine, a FIFO that never answers among
// them) or mapped from other datasets is refused before any of it is read. Data never
// written reads as fill values and costs what the reading makes of it, counted where it is
// read. Contiguous and compact data must hold every value of the dataspace: libhdf5 reads as
// far as the dataspace reaches, past a shorter storage into other bytes of the file or, for
// compact data, past its buffer. Contiguous data never written has no address and reads as fill.
hsize_t check_storage(const H5::DataSet& ds, const char* name, Budget& budget) {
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
    if (layout == H5D_CHUNKED) return check_chunks(ds, dcpl.getId(), name, declared, budget);
    if (layout != H5D_COMPACT && layout != H5D_CONTIGUOUS) return 0;
    if (layout == H5D_CONTIGUOUS && H5Dget_offset(ds.getId()) == HADDR_UNDEF) return 0;
    const hsize_t held = ds.getStorageSize();
    if (held >= declared) return 0;
    throw ValueError(quoted(name) + " holds " + std::to_string(held) + " bytes of raw data for " +
                     std::to_string(points) + " values of " + std::to_string(size) + " bytes");
}

// The dataset `name` of the root group, refused unless its data lies whole in this file.
Stored open_dataset(const H5::H5File& file, const char* name, Budget& budget) {
    if (!file.nameExists(name)) throw KeyError(name);
    check_hard_link(file, name);
    if (file.childObjType(name) != H5O_TYPE_DATASET) throw ValueError(quoted(name) + " is not a dataset");
    Stored s{file.openDataSet(name)};
    s.chunk = check_storage(s.ds, name, budget);
    return s;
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

// How libhdf5 converts a field for this reader: integers of up to 8 bytes exactly to int64
// when signed and to uint64 when not (it clamps a value its target cannot hold, so an
// unsigned field is never read as signed), reals to float or double as stored.
enum class As { Signed, Unsigned, Float, Double };

struct Field {
    const char* name;
    As as;
    std::string text;  // how errors name it
};

// The numeric field `name` of the records, refused before anything is read.
Field field_of(const H5::CompType& type, const char* name) {
    int index = -1;
    try {
        index = type.getMemberIndex(name);
    } catch (const H5::Exception&) {
        throw KeyError(name);
    }
    if (index < 0) throw KeyError(name);
    const auto member = static_cast<unsigned>(index);
    const H5T_class_t cls = type.getMemberClass(member);
    const std::string text = std::string("field \"") + name + "\" of \"trial_log\"";
    if (!is_numeric(cls)) throw TypeError(text + " is not numeric");
    const H5::DataType stored = type.getMemberDataType(member);
    check_number_type(stored, text);
    if (cls == H5T_FLOAT) return {name, stored.getSize() == sizeof(float) ? As::Float : As::Double, text};
    const H5T_sign_t sign = H5Tget_sign(stored.getId());
    if (sign == H5T_SGN_ERROR) throw H5::Exception("H5Tget_sign", "cannot read the sign of " + text);
    return {name, sign == H5T_SGN_NONE ? As::Unsigned : As::Signed, text};
}

const H5::PredType& memory_type(As as) {
    switch (as) {
        case As::Signed: return H5::PredType::NATIVE_INT64;
        case As::Unsigned: return H5::PredType::NATIVE_UINT64;
        case As::Float: return H5::PredType::NATIVE_FLOAT;
        case As::Double: break;
    }
    return H5::PredType::NATIVE_DOUBLE;
}

// One converted value as a Number; a value beyond int64, which a Number cannot hold as an
// integer, and a real that is not finite are refused.
Number number_of(const unsigned char* bytes, const Field& field) {
    Number n;
    if (field.as == As::Signed || field.as == As::Unsigned) {
        std::uint64_t u = 0;
        std::memcpy(&u, bytes, sizeof u);
        if (field.as == As::Unsigned && u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw ValueError(field.text + " holds " + std::to_string(u) + ", beyond the integers this reader keeps");
        std::int64_t i = 0;
        std::memcpy(&i, &u, sizeof i);
        return Number(i);
    }
    if (field.as == As::Float) {
        float f = 0;
        std::memcpy(&f, bytes, sizeof f);
        n = Number(widen(f));
    } else {
        double d = 0;
        std::memcpy(&d, bytes, sizeof d);
        n = Number(d);
    }
    if (!std::isfinite(n.to_double())) throw ValueError(field.text + " holds " + n.repr());
    return n;
}

// The levels and frequencies of every record, read in one pass over the log: a packed log
// is inflated once.
std::pair<std::vector<Number>, std::vector<Number>> read_log(const H5::DataSet& log, const Field& level,
                                                             const Field& frequency, hsize_t records) {
    std::vector<RawRecord> raw(records);
    H5::CompType mem(sizeof(RawRecord));
    mem.insertMember(level.name, offsetof(RawRecord, level), memory_type(level.as));
    mem.insertMember(frequency.name, offsetof(RawRecord, frequency), memory_type(frequency.as));
    if (records) log.read(raw.data(), mem);
    std::pair<std::vector<Number>, std::vector<Number>> out;
    out.first.reserve(records);
    out.second.reserve(records);
    for (const RawRecord& r : raw) out.first.push_back(number_of(r.level, level));
    for (const RawRecord& r : raw) out.second.push_back(number_of(r.frequency, frequency));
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

// One experiment in memory: the object with its control block, its copy of the path (held
// inline when short) and its place in the result.
hsize_t experiment_bytes(const std::string& filepath) {
    const hsize_t path = filepath.size() > std::string().capacity() ? heap_block(filepath.size() + 1) : 0;
    return plus(heap_block(sizeof(state::ABRExperiment) + kControlBlock), path) + sizeof(state::ABRExperimentPtr);
}

std::vector<state::ABRExperimentPtr> read(const std::string& filepath, double abr_window,
                                          std::optional<std::uint64_t> bound) {
    H5::H5File file(filepath, H5F_ACC_RDONLY);
    Budget budget(file.getFileSize(), bound);

    const Stored stored_waveforms = open_dataset(file, "waveforms", budget);
    const H5::DataSet& waveforms = stored_waveforms.ds;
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
        throw ValueError("\"waveforms\" holds " + count_text(trials) + " trials, more than this reader takes");

    // int(abr_window * fs), taken only as far as the traces reach.
    const double window = abr_window * fs;
    const hsize_t kept = window >= static_cast<double>(samples) ? samples : static_cast<hsize_t>(window);
    if (kept != 0 && trials > kMaxKeptValues / kept)
        throw ValueError("the window keeps " + count_text(trials) + " x " + count_text(kept) +
                         " values, more than this reader takes");
    // The traces with their samples, the block of samples read at a time and what libhdf5
    // takes to read it, whatever the file stores: samples never written read as fill values
    // and cost as much as written ones. A log of many records and no samples is counted too.
    const hsize_t block = block_rows(waveforms, trials, kept);
    const hsize_t buffer_values = std::min(block, trials) * kept;
    hsize_t traces_bytes = times(trials, plus(kTrialBytes, heap_block(times(kept, sizeof(double)))));
    if (buffer_values) {
        traces_bytes = plus(traces_bytes, heap_block(times(buffer_values, sizeof(double))));
        const hsize_t value_bytes = std::max<hsize_t>(waveforms.getDataType().getSize(), sizeof(double));
        traces_bytes = plus(traces_bytes, read_bytes(value_bytes, stored_waveforms.chunk));
    }
    if (!budget.take(traces_bytes))
        throw ValueError("\"waveforms\" holds " + count_text(trials) + " trials whose traces take " +
                         std::to_string(traces_bytes) + " bytes in memory, " + budget.refusal());

    const Stored stored_log = open_dataset(file, "trial_log", budget);
    const H5::DataSet& log = stored_log.ds;
    if (log.getTypeClass() != H5T_COMPOUND) throw TypeError("\"trial_log\" is not a table of records");
    const std::vector<hsize_t> log_dims = dims_of(log.getSpace());
    if (log_dims.size() != 1)
        throw ValueError("\"trial_log\" must have one axis, got the shape " + shape_text(log_dims));
    const hsize_t records = log_dims[0];
    if (records != trials)
        throw IndexError("\"trial_log\" holds " + count_text(records) + " records for " + count_text(trials) +
                         " trials");
    const H5::CompType log_type = log.getCompType();
    check_layout(log_type);
    const Field level = field_of(log_type, "level");
    const Field frequency = field_of(log_type, "frequency");
    // The records as read and as numbers are in each trial's bytes; libhdf5 converts whole
    // records, which may be of any size.
    const hsize_t record_bytes = log_type.getSize();
    const hsize_t log_bytes =
        records ? read_bytes(std::max<hsize_t>(record_bytes, sizeof(RawRecord)), stored_log.chunk) : 0;
    if (!budget.take(log_bytes))
        throw ValueError("\"trial_log\" holds records of " + std::to_string(record_bytes) +
                         " bytes whose reading takes " + std::to_string(log_bytes) + " bytes more in memory, " +
                         budget.refusal());
    check_filters(waveforms, "waveforms");
    check_filters(log, "trial_log");
    std::vector<Number> levels, frequencies;
    std::tie(levels, frequencies) = read_log(log, level, frequency, records);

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

    // One experiment per frequency, ascending; trial t belongs to out[group[t]]. Each holds
    // its own copy of the path: a log of distinct frequencies costs one per trial.
    std::vector<std::size_t> group(trials);
    std::size_t experiments = 0;
    for (std::size_t t = 0; t < order.size(); ++t) {
        if (t && !(frequencies[order[t]] == frequencies[order[t - 1]])) ++experiments;
        group[order[t]] = experiments;
    }
    if (!order.empty()) ++experiments;
    const hsize_t experiments_bytes = times(experiments, experiment_bytes(filepath));
    if (!budget.take(experiments_bytes))
        throw ValueError("\"trial_log\" holds " + count_text(experiments) +
                         " distinct frequencies whose experiments take " + std::to_string(experiments_bytes) +
                         " bytes more in memory, " + budget.refusal());
    const double sample_rate = 1000000.0 / fs;
    std::vector<state::ABRExperimentPtr> out;
    out.reserve(experiments);
    for (std::size_t t = 0; t < order.size(); ++t)
        if (group[order[t]] == out.size())
            out.push_back(std::make_shared<state::ABRExperiment>(filepath, frequencies[order[t]], sample_rate));

    // Every trial's trace, made as its block of trials is read, then added in order.
    std::vector<state::ABRWaveformPtr> traces(trials);
    std::vector<double> buffer(buffer_values);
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

std::vector<state::ABRExperimentPtr> guarded(const std::string& filepath, double abr_window,
                                             std::optional<std::uint64_t> bound) {
    if (!std::isfinite(abr_window) || abr_window < 0.0)
        throw ValueError("the window must be a finite number of seconds, at least 0, got " + py::repr(abr_window));
    H5::Exception::dontPrint();
    try {
        return read(filepath, abr_window, bound);
    } catch (const H5::Exception& e) {
        throw OSError("cannot read " + filepath + " as an ABR recording: " + e.getDetailMsg());
    } catch (const std::bad_alloc&) {
        throw ValueError(filepath + ": the recording does not fit in memory");
    }
}

}  // namespace

std::uint64_t reading_bound(std::uint64_t file_bytes) {
    return plus(times(file_bytes, kDeflateRatio), kSpareBytes);
}

std::vector<state::ABRExperimentPtr> load(const std::string& filepath, double abr_window) {
    return guarded(filepath, abr_window, std::nullopt);
}

std::vector<state::ABRExperimentPtr> load_within(const std::string& filepath, double abr_window,
                                                 std::uint64_t bound) {
    return guarded(filepath, abr_window, bound);
}

}  // namespace orvan::cabr
