// reader_bench: feeds the readers of files from elsewhere the hostile inputs
// that once cost time or memory out of all proportion to their size, at
// 256 KiB, 512 KiB and 1 MiB, and prints the time of each and the ratio of
// one doubling to the next (about 2 for a reader that is linear in its input,
// 4 for a quadratic one).
//
//   reader_bench                      every case at every size
//   reader_bench --case NAME --size N one case once, for /usr/bin/time -v
//   reader_bench --case NAME --input F the same on the bytes of file F
//   reader_bench --list               the case names
//   reader_bench --models [FILES...]  each model (default: the OCCT samples) read
//                                     in this process as the import once did and
//                                     through the geometry reader process
//
// Cases: penlist (a pen-number list "1,2,3,..."), recipe (a recipe file whose
// pen lists are long), recipes (many small recipes), manifest (many node
// objects), braces (unbalanced "{" in a manifest), obj (an OBJ of long face
// lines and many vertices), ini (many keys), inisections (many sections, each
// looked up by name), zip and zipname (central-directory entries of distinct
// names or of one name that all point at the same stored entry), metaarrays
// (engraving_meta.json of empty "files" arrays, one after another),
// slcxdeclared (a package whose chunk of about the input's size declares
// 512 MiB) and slcxzeros (a package whose chunk really inflates to 500 times
// the input size, 500 MiB at 1 MiB: the time grows with what is inflated,
// the memory must not), slcxmeta (a package whose description inflates to
// 60 times the input size of entries naming no chunk, through the run
// dialog's catalog load), jpeggrey, jpegrgba and jpegtexture (a JPEG whose
// frame claims 8192 x 8192 grey from 16 bytes of scan data behind comment
// segments, through the grey, the four-channel and the texture loaders);
// scansgrey, scansrgba, scansrows and scanstexture (a 7000 x 7000 progressive
// JPEG of as many refinement scans as the input holds, through the grey,
// four-channel, rows and texture entry points) and scanscap (a 2048 x 2048
// one of 192 scans, the most decoding work a JPEG may ask for: it loads);
// tiffgrey, tiffrgba, tiffrows and tifftexture (a TIFF whose
// 875 strips share one LZMA stream, padded) and tiffcapgrey ... tiffcaptex
// (an honest LZMA TIFF of the most sample bytes a load may decompress: it
// loads);
// slcnested (a project of groups, each the parent of the next, about 23,000
// levels at 1 MiB, through the project loader: refused past the scene's
// depth limit).
// Each line also gives the peak memory of the 1 MiB run above the resident
// size before it.
// Through the geometry reader process: stepcycle (oriented edges
// that each name themselves, a control byte before every ';'),
// igescycle (the committed IGES curve cycle behind a long start section),
// stlcount (a binary STL header that claims four billion triangles),
// slcpoles and slcpolygons (the committed project geometry that asks for
// 22 and 6.9 GB, padded). The peak resident size of the reader processes is
// printed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include <BRep_Builder.hxx>
#include <IGESControl_Reader.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Face.hxx>

#include "document/GeometryReader.h"
#include "document/ModelImport.h"
#include "document/ObjReader.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/RecipeCollection.h"
#include "document/RecipeRecord.h"
#include "document/SceneManifest.h"
#include "document/SlcFile.h"
#include "document/TexturePicture.h"
#include "job/MetaCatalog.h"
#include "job/SlcxPackage.h"
#include "job/SlcxPathSource.h"
#include "job/SlcxWriter.h"
#include "log/StoredZip.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string& unit, size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() + unit.size() <= bytes) s += unit;
    return s;
}

std::string PenList(size_t bytes) {
    return Repeat("1,", bytes);
}

std::string Recipe(size_t bytes) {
    const std::string pens = PenList(bytes / 3);
    return "{\"recipes\":{\"r\":{\"slicing\":{},\"plan\":{\"strMainPenNo\":\"" + pens +
           "\",\"strCleanPenNo\":\"" + pens + "\",\"strFinishPenNo\":\"" + pens +
           "\"}}},\"assignments\":{}}";
}

std::string ManyRecipes(size_t bytes) {
    std::string body;
    for (int i = 0; body.size() + 120 < bytes; ++i)
        body += (i ? "," : "") + std::string("\"r") + std::to_string(i) +
                "\":{\"slicing\":{\"layerHeight\":0.1},\"plan\":{\"strMainPenNo\":\"1,2\"}}";
    return "{\"recipes\":{" + body + "},\"assignments\":{}}";
}

std::string Manifest(size_t bytes) {
    std::string body;
    for (int i = 1; body.size() + 120 < bytes; ++i)
        body += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
                ",\"parent\":" + std::to_string(i - 1) + ",\"type\":\"part\",\"name\":\"n\"}";
    return "{\"slc_version\":2,\"nodes\":[" + body + "]}";
}

std::string Braces(size_t bytes) {
    return "{\"nodes\":[" + Repeat("{", bytes);
}

std::string Obj(size_t bytes) {
    std::string s = Repeat("v 1 2 3\n", bytes / 2);
    std::string face = "f";
    for (int i = 1; i <= 300; ++i) face += " " + std::to_string(i);
    return s + Repeat(face + "\n", bytes / 2);
}

std::string Ini(size_t bytes) {
    std::string s = "[section]\n";
    for (int i = 0; s.size() + 20 < bytes; ++i) s += "key" + std::to_string(i) + "=value\n";
    return s;
}

std::string IniSections(size_t bytes) {
    std::string s;
    for (int i = 0; s.size() + 24 < bytes; ++i) s += "[s" + std::to_string(i) + "]\nk=v\n";
    return s;
}

std::string MetaArrays(size_t bytes) {
    return Repeat("\"files\":[],", bytes);
}

// A package of the description chunk `raw`, made in a child process so that
// what sealing it costs stays out of this process's peak memory. When
// `declared` is not 0 the index gives the chunk that raw size instead, under
// a fresh header digest.
std::string PackageOf(const std::function<std::string()>& raw, uint64_t declared) {
    const fs::path path =
        fs::temp_directory_path() / ("reader_bench_" + std::to_string(::getpid()) + ".slcx");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string bytes = raw();
        SlcxWriter w;
        SlcxHeader h;
        SlcxStatus s = w.Begin(plat::FromPath(path));
        if (s == kSlcxOk)
            s = w.AddChunk(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (s == kSlcxOk) s = w.Finalize(h, "");
        ::_exit(s == kSlcxOk ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string pkg;
    {
        std::ifstream in(path, std::ios::binary);
        pkg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(path);
    if (declared == 0 || pkg.size() < 12) return pkg;
    // One index entry: its raw size sits 24 bytes into the entry, which
    // ends the prefix; the prefix is then signed again.
    uint32_t header = 0, extra = 0;
    std::memcpy(&header, pkg.data() + 8, 4);
    std::memcpy(&extra, pkg.data() + 12 + header, 4);
    const size_t entry = 20 + size_t(header) + extra;
    std::memcpy(pkg.data() + entry + 24, &declared, 8);
    const size_t sig = pkg.find("\"signature\":\"LOCAL1:") + 20;
    uint8_t digest[32];
    if (SlcxComputeHeaderSignature(std::string_view(pkg).substr(0, entry + 48), digest))
        pkg.replace(sig, 64, HexEncodeLower(digest, 32));
    return pkg;
}

std::string SlcxDeclared(size_t bytes) {
    return PackageOf(
        [bytes] {
            std::string noise(bytes, '\0');
            uint32_t x = 12345;
            for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
            return noise;
        },
        kSlcxMaxRawChunk);
}

std::string SlcxZeros(size_t bytes) {
    return PackageOf([bytes] { return std::string(bytes * 500, '\0'); }, 0);
}

// A package whose description inflates to 60 times the input size of
// minimal entries, each of a region the package holds no chunk for.
std::string SlcxMeta(size_t bytes) {
    return PackageOf(
        [bytes] {
            std::string meta = "{\"n_layers\": 1, \"files\": [";
            for (int region = 1; meta.size() < bytes * 60; ++region)
                meta += "{\"filename\":\"a\",\"layer\":1,\"pass\":1,\"region\":" +
                        std::to_string(region) + "},";
            meta.back() = ']';
            return meta + "}";
        },
        0);
}

void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// One stored entry of 64 KiB, then as many central headers pointing at it as
// the size allows (at most 65,535), of distinct names or all of one name.
std::string SharedZipOf(size_t bytes, bool oneName) {
    const std::string data(64 * 1024, 'Z');
    std::string s;
    Put32(s, 0x04034B50u);
    Put16(s, 20);
    Put16(s, 0);
    Put16(s, 0);
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, uint32_t(data.size()));
    Put32(s, uint32_t(data.size()));
    Put16(s, 1);
    Put16(s, 0);
    s += "d" + data;
    const uint32_t central = uint32_t(s.size());
    uint32_t count = 0;
    while (count < 65535 && s.size() + 46 + 8 + 22 < bytes) {
        const std::string name = oneName ? std::string("entry") : "e" + std::to_string(count);
        Put32(s, 0x02014B50u);
        Put16(s, 20);
        Put16(s, 20);
        Put16(s, 0);
        Put16(s, 0);
        Put32(s, 0);
        Put32(s, 0);
        Put32(s, uint32_t(data.size()));
        Put32(s, uint32_t(data.size()));
        Put16(s, uint16_t(name.size()));
        Put16(s, 0);
        Put16(s, 0);
        Put16(s, 0);
        Put16(s, 0);
        Put32(s, 0);
        Put32(s, 0);
        s += name;
        ++count;
    }
    const uint32_t size = uint32_t(s.size()) - central;
    Put32(s, 0x06054B50u);
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, uint16_t(count));
    Put16(s, uint16_t(count));
    Put32(s, size);
    Put32(s, central);
    Put16(s, 0);
    return s;
}

std::string SharedZip(size_t bytes) {
    return SharedZipOf(bytes, false);
}
std::string SharedZipOneName(size_t bytes) {
    return SharedZipOf(bytes, true);
}

// Readers that take a path get the input through this file.
fs::path InputFile(const std::string& bytes, const char* ext) {
    const fs::path path =
        fs::temp_directory_path() / ("reader_bench_" + std::to_string(::getpid()) + ext);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

size_t ReadModel(const std::string& t, GeometryReaderMode mode, const char* ext) {
    const fs::path p = InputFile(t, ext);
    const GeometryReadResult result = ReadModelGeometry(mode, p.string());
    fs::remove(p);
    return result.status == GeometryReadStatus::Done;
}

// Open, verify, stream every chunk and read the description whole, as the
// player does; the sum of the statuses and the bytes streamed.
size_t ReadPackage(const std::string& t) {
    const fs::path p = InputFile(t, ".slcx");
    SlcxPackage pkg;
    size_t result = pkg.Open(plat::FromPath(p));
    fs::remove(p);  // the open descriptor keeps the bytes
    if (result != kSlcxOk) return result;
    result += pkg.VerifyAll(2);
    for (const auto& [id, entry] : pkg.Index())
        result += pkg.StreamChunk(id, [&](const char*, size_t n) {
            result += n;
            return true;
        });
    std::string meta;
    return result + pkg.ReadChunk(0, meta);
}

// The catalog load of the run dialog over a package.
size_t LoadPackageCatalog(const std::string& t) {
    const fs::path p = InputFile(t, ".slcx");
    SlcxPathSource source;
    const SlcxStatus opened = source.Open(plat::FromPath(p));
    fs::remove(p);
    if (opened != kSlcxOk) return opened;
    const MetaLoadResult r = LoadMetaCatalog(L"", &source, nullptr);
    return r.messageId + r.catalog.main.size();
}

size_t ReadZip(const std::string& t) {
    const fs::path p = InputFile(t, ".zip");
    ZipReader zip;
    zip.Open(plat::FromPath(p));
    fs::remove(p);
    return zip.EntryNames().size();
}

// --- Through the geometry reader process ---------------------------------------

std::string CorpusFile(const std::string& relative) {
    std::ifstream in(std::string(ORVO_BENCH_SOURCE_DIR) + "/tests/document/fuzz/corpus/" + relative,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string StepCycle(size_t bytes) {
    std::string data;
    for (size_t i = 1; data.size() + 200 < bytes; ++i)
        data += "#" + std::to_string(i) + "=ORIENTED_EDGE('',*,*,#" + std::to_string(i) +
                ",.T.)\x01;\n";
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
           "ENDSEC;\nDATA;\n" +
           data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::string IgesCycle(size_t bytes) {
    const std::string cycle = CorpusFile("model_iges/composite_curve_on_surface_cycle_segv.igs");
    const size_t firstLine = cycle.find('\n') + 1;
    std::string start;
    for (int k = 1; start.size() + cycle.size() + 81 < bytes; ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "%-72sS%07d\n", "", k);
        start += line;
    }
    return start + cycle.substr(firstLine);
}

std::string StlCount(size_t bytes) {
    std::string s(80, ' ');
    Put32(s, 0xFFFFFFFFu);
    return s + std::string(bytes - s.size(), '\x7F');
}

std::string Padded(const std::string& entry, size_t bytes) {
    return entry + std::string(bytes > entry.size() ? bytes - entry.size() : 0, '\0');
}

// The geometry entry of a committed project file.
std::string ProjectGeometry(const std::string& name) {
    const fs::path p =
        fs::temp_directory_path() / ("reader_bench_" + std::to_string(::getpid()) + ".slc");
    std::ofstream(p, std::ios::binary) << CorpusFile("slc/" + name);
    ZipReader zip;
    zip.Open(plat::FromPath(p));
    fs::remove(p);
    const std::optional<std::vector<uint8_t>> bytes = zip.Read("geometry/node_2.bin");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

size_t ReadModel(const std::string& t, GeometryReaderMode mode, const char* ext);

// The committed padded JPEG without its comments, its frame at 8192 x 8192
// (the largest picture loaded, so only the bytes that carry pixels can
// refuse it), behind new comment segments that fill `bytes`.
std::string PaddedJpeg(size_t bytes) {
    const std::string sample = CorpusFile("texture_picture/jpeg_16384_grey_padded.jpg");
    std::string body;  // every segment after the start of image but the comments
    for (size_t pos = 2; pos + 4 <= sample.size();) {
        const unsigned marker = uint8_t(sample[pos + 1]);
        if (marker == 0xDA) {
            body += sample.substr(pos);
            break;
        }
        const size_t len = (size_t(uint8_t(sample[pos + 2])) << 8) | uint8_t(sample[pos + 3]);
        if (marker != 0xFE) body += sample.substr(pos, 2 + len);
        pos += 2 + len;
    }
    const size_t frame = body.find("\xFF\xC0");
    if (frame != std::string::npos) body.replace(frame + 5, 4, std::string("\x20\x00\x20\x00", 4));
    std::string jpeg = "\xFF\xD8";
    while (jpeg.size() + body.size() + 4 < bytes) {
        const size_t n = std::min<size_t>(65533, bytes - jpeg.size() - body.size() - 4);
        jpeg += std::string("\xFF\xFE", 2) + char((n + 2) >> 8) + char((n + 2) & 0xFF) +
                std::string(n, 'c');
    }
    return jpeg + body;
}

size_t ReadPicture(const std::string& t, int channels) {
    const fs::path p = InputFile(t, ".jpg");
    plat::Picture pic;
    const bool loaded = plat::LoadPicture(p, pic, channels);
    fs::remove(p);
    return loaded ? pic.pixels.size() : 0;
}

size_t ReadTexturePicture(const std::string& t) {
    const fs::path p = InputFile(t, ".jpg");
    TextureMappingParams params;
    params.texturePath = plat::FromPath(p);
    int w = 0, h = 0, stride = 0;
    std::vector<uint8_t> bgr;
    const bool loaded = LoadTexturePicture(params, w, h, stride, bgr);
    fs::remove(p);
    return loaded ? bgr.size() : 0;
}

// Through the rows entry point, keeping 3 bytes a pixel as a caller would.
size_t ReadPictureRows(const std::string& t) {
    const fs::path p = InputFile(t, ".img");
    size_t rows = 0;
    plat::LoadPictureRows(
        p, 4, 3.0, [](const plat::Picture&) { return true; }, [&](int, const uint8_t*) { ++rows; });
    fs::remove(p);
    return rows;
}

// The four entry points of the picture loader, each a case of its own.
const std::function<size_t(const std::string&)> kPictureReaders[4] = {
    [](const std::string& t) { return ReadPicture(t, 1); },
    [](const std::string& t) { return ReadPicture(t, 4); },
    ReadPictureRows,
    ReadTexturePicture,
};

std::string Be16(size_t v) {
    return {char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// A grey progressive JPEG of `side` x `side`: a DC scan, then AC refinement
// scans of 14 bytes each (entropy data past a marker reads as zeros, and the
// AC table's one code is an end-of-block run) up to `bytes`, or `scans` in
// all, behind comments that fill `bytes`.
std::string ScansJpeg(size_t side, size_t bytes, size_t scans) {
    std::string j =
        std::string("\xFF\xDB", 2) + Be16(67) + std::string(1, '\0') + std::string(64, '\1');
    j += std::string("\xFF\xC2", 2) + Be16(11) + char(8) + Be16(side) + Be16(side) +
         std::string("\x01\x01\x11\x00", 4);
    auto table = [](char kind, char symbol) {
        return std::string("\xFF\xC4", 2) + Be16(20) + kind + std::string(1, '\1') +
               std::string(15, '\0') + symbol;
    };
    j += table('\x00', '\x00') + table('\x10', '\xE0');
    const std::string header =
        std::string("\xFF\xDA", 2) + Be16(8) + std::string("\x01\x01\x00", 3);
    j += header + std::string(3, '\0') + std::string(side * side / 1024, '\0');
    const std::string refinement = header + std::string("\x01\x3F\x10", 3) + std::string(4, '\0');
    for (size_t i = 1; i < scans && j.size() + refinement.size() + 4 < bytes; ++i) j += refinement;
    j += "\xFF\xD9";
    std::string jpeg = "\xFF\xD8";
    while (jpeg.size() + j.size() + 4 < bytes) {
        const size_t n = std::min<size_t>(65533, bytes - jpeg.size() - j.size() - 4);
        jpeg += std::string("\xFF\xFE", 2) + Be16(n + 2) + std::string(n, 'c');
    }
    return jpeg + j;
}

// A sample of hostile TIFFs: 7000 x 7000, 16 samples of 16 bits, 875 strips
// that all point at one LZMA stream; padded to `bytes` at its end.
std::string SharedStripsTiff(size_t bytes) {
    std::ifstream in(std::string(ORVO_BENCH_SOURCE_DIR) +
                         "/tests/platform/fuzz/corpus/picture/tiff_lzma_shared_strips_7000.tif",
                     std::ios::binary);
    std::string t{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (t.size() < bytes) t.resize(bytes, '\0');
    return t;
}

std::string Le16(uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}
std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// The most decompression a TIFF load may do: an RGB picture of 16 samples of
// 16 bits (2,800 x 2,800, 251 MB of samples) in LZMA strips of 8 rows of
// zeros, each strip with bytes of its own, padded to `bytes` at its end.
std::string LzmaTiffAtTheBound(size_t bytes) {
    constexpr uint32_t kSide = 2800, kRows = 8, kSamples = 16;
    static const std::string strip = [] {
        const fs::path scratch = InputFile("", ".tif");
        TIFF* t = TIFFOpen(scratch.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kRows);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, kSamples);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZMA);
        std::vector<uint8_t> zeros(size_t(kSide) * kRows * kSamples * 2);
        TIFFWriteEncodedStrip(t, 0, zeros.data(), tmsize_t(zeros.size()));
        TIFFClose(t);
        t = TIFFOpen(scratch.c_str(), "r");
        std::string raw(size_t(TIFFGetStrileByteCount(t, 0)), '\0');
        TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
        TIFFClose(t);
        fs::remove(scratch);
        return raw;
    }();
    const uint32_t strips = kSide / kRows;
    std::string t = "II*" + std::string(1, '\0') + Le32(0);
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < strips; ++i) {
        offsets.push_back(uint32_t(t.size()));
        t += strip;
    }
    auto array = [&](const std::vector<uint32_t>& values, bool shorts) {
        const uint32_t at = uint32_t(t.size());
        for (uint32_t v : values) t += shorts ? Le16(v) : Le32(v);
        return at;
    };
    const uint32_t bits = array(std::vector<uint32_t>(kSamples, 16), true);
    const uint32_t offsetsAt = array(offsets, false);
    const uint32_t countsAt = array(std::vector<uint32_t>(strips, uint32_t(strip.size())), false);
    const uint32_t tags[][4] = {{256, 4, 1, kSide},
                                {257, 4, 1, kSide},
                                {258, 3, kSamples, bits},
                                {259, 3, 1, COMPRESSION_LZMA},
                                {262, 3, 1, 2},
                                {273, 4, strips, offsetsAt},
                                {277, 3, 1, kSamples},
                                {278, 4, 1, kRows},
                                {279, 4, strips, countsAt},
                                {284, 3, 1, 1}};
    t.replace(4, 4, Le32(uint32_t(t.size())));
    t += Le16(uint32_t(std::size(tags)));
    for (const auto& tag : tags) t += Le16(tag[0]) + Le16(tag[1]) + Le32(tag[2]) + Le32(tag[3]);
    t += Le32(0);
    if (t.size() < bytes) t.resize(bytes, '\0');
    return t;
}

// A project (slc_info.json and manifest.json) of groups, each the parent of
// the next, as many as the size allows.
std::string NestedProject(size_t bytes) {
    std::string manifest = "{\"version\":4,\"nodes\":[";
    for (int id = 1; manifest.size() + 300 < bytes; ++id)
        manifest += std::string(id > 1 ? "," : "") + "{\"id\":" + std::to_string(id) +
                    ",\"parentId\":" + std::to_string(id > 1 ? id - 1 : -1) +
                    ",\"type\":\"Group\"}";
    manifest += "]}";
    ZipWriter zip;
    zip.AddText("slc_info.json", "{\n  \"slc_version\": 4\n}\n");
    zip.AddText("manifest.json", manifest);
    const fs::path p =
        fs::temp_directory_path() / ("reader_bench_" + std::to_string(::getpid()) + "_made.slc");
    if (!zip.Write(plat::FromPath(p))) return {};
    std::ifstream in(p, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(p);
    return out;
}

size_t ReadProject(const std::string& t) {
    const fs::path p = InputFile(t, ".slc");
    COrvoVuvezaDoc doc;
    const bool opened = LoadSlcFile(doc, plat::FromPath(p));
    fs::remove(p);
    return opened && doc.Scene() ? doc.Scene()->nodes.size() + 1 : 1;
}

size_t ReadProjectGeometry(const std::string& t) {
    const std::vector<uint8_t> entry(t.begin(), t.end());
    const std::vector<TopoDS_Shape> shapes = ReadBinaryShapes({&entry});
    return shapes.size() == 1 && !shapes[0].IsNull();
}

struct Case {
    const char* name;
    std::function<std::string(size_t)> make;
    std::function<size_t(const std::string&)>
        read;  // returns something, so nothing is optimised away
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"penlist", PenList, [](const std::string& t) { return ParsePenNumberList(t, 1).size(); }},
        {"recipe", Recipe,
         [](const std::string& t) {
             RecipeCollection c;
             c.LoadFromText(t);
             size_t n = 0;
             for (const auto& [name, r] : c.recipes)
                 n += ParsePenNumberList(r.plan.strMainPenNo, 1).size() +
                      ParsePenNumberList(r.plan.strCleanPenNo, 1).size() +
                      ParsePenNumberList(r.plan.strFinishPenNo, 1).size();
             return n;
         }},
        {"recipes", ManyRecipes,
         [](const std::string& t) {
             RecipeCollection c;
             c.LoadFromText(t);
             return c.recipes.size();
         }},
        {"manifest", Manifest,
         [](const std::string& t) {
             std::vector<ManifestNodeRecord> records;
             ReadManifestJson(t, records);
             RepairManifestHierarchy(records);
             return records.size();
         }},
        {"braces", Braces,
         [](const std::string& t) {
             std::vector<ManifestNodeRecord> records;
             ReadManifestJson(t, records);
             return records.size();
         }},
        {"obj", Obj,
         [](const std::string& t) {
             const fs::path p = InputFile(t, ".obj");
             const size_t n = ReadObjFile(p.string(), "", false).size();
             fs::remove(p);
             return n;
         }},
        {"ini", Ini,
         [](const std::string& t) {
             plat::IniFile ini;
             ini.Parse(t);
             return ini.Sections().size();
         }},
        {"inisections", IniSections,
         [](const std::string& t) {
             plat::IniFile ini;
             ini.Parse(t);
             size_t n = 0;
             for (const std::wstring& section : ini.Sections()) n += ini.Get(section, L"k") ? 1 : 0;
             return n;
         }},
        {"zip", SharedZip, ReadZip},
        {"zipname", SharedZipOneName, ReadZip},
        {"stepcycle", StepCycle,
         [](const std::string& t) { return ReadModel(t, GeometryReaderMode::Step, ".step"); }},
        {"igescycle", IgesCycle,
         [](const std::string& t) { return ReadModel(t, GeometryReaderMode::Iges, ".igs"); }},
        {"stlcount", StlCount,
         [](const std::string& t) { return ReadModel(t, GeometryReaderMode::Stl, ".stl"); }},
        {"slcnested", NestedProject, ReadProject},
        {"slcpoles",
         [](size_t bytes) { return Padded(ProjectGeometry("slc-geometry-count-22GB.slc"), bytes); },
         ReadProjectGeometry},
        {"slcpolygons",
         [](size_t bytes) {
             return Padded(ProjectGeometry("bintools_polygon_on_triangulation_6.9GB.slc"), bytes);
         },
         ReadProjectGeometry},
        {"metaarrays", MetaArrays,
         [](const std::string& t) {
             MetaScanStats stats;
             size_t offset = 0, objects = 0;
             StreamMetaEntries(
                 t, offset, [&](int, std::string_view) { ++objects; }, stats);
             return objects + (stats.filesSeen ? 1 : 0);
         }},
        {"slcxdeclared", SlcxDeclared, ReadPackage},
        {"slcxzeros", SlcxZeros, ReadPackage},
        {"slcxmeta", SlcxMeta, LoadPackageCatalog},
        {"jpeggrey", PaddedJpeg, [](const std::string& t) { return ReadPicture(t, 1); }},
        {"jpegrgba", PaddedJpeg, [](const std::string& t) { return ReadPicture(t, 4); }},
        {"jpegtexture", PaddedJpeg, ReadTexturePicture},
        // Per entry point: grey, four channels, rows, texture.
        {"scansgrey", [](size_t b) { return ScansJpeg(7000, b, SIZE_MAX); }, kPictureReaders[0]},
        {"scansrgba", [](size_t b) { return ScansJpeg(7000, b, SIZE_MAX); }, kPictureReaders[1]},
        {"scansrows", [](size_t b) { return ScansJpeg(7000, b, SIZE_MAX); }, kPictureReaders[2]},
        {"scanstexture", [](size_t b) { return ScansJpeg(7000, b, SIZE_MAX); }, kPictureReaders[3]},
        {"scanscap", [](size_t b) { return ScansJpeg(2048, b, 192); }, kPictureReaders[0]},
        {"tiffgrey", SharedStripsTiff, kPictureReaders[0]},
        {"tiffrgba", SharedStripsTiff, kPictureReaders[1]},
        {"tiffrows", SharedStripsTiff, kPictureReaders[2]},
        {"tifftexture", SharedStripsTiff, kPictureReaders[3]},
        {"tiffcapgrey", LzmaTiffAtTheBound, kPictureReaders[0]},
        {"tiffcaprgba", LzmaTiffAtTheBound, kPictureReaders[1]},
        {"tiffcaprows", LzmaTiffAtTheBound, kPictureReaders[2]},
        {"tiffcaptex", LzmaTiffAtTheBound, kPictureReaders[3]},
    };
    return cases;
}

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

struct Cost {
    double seconds = 0;
    double peakMiB = 0;  // peak resident size above the size before the read
};

Cost Measure(const Case& c, const std::string& input) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak
    const long before = StatusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const size_t result = c.read(input);
    Cost cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.peakMiB = double(StatusKb("VmHWM:") - before) / 1024.0;
    std::fprintf(stderr, "%s: %zu\n", c.name, result);
    return cost;
}

// The largest resident size any reader process reached.
void PrintReaderPeak() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("reader processes: peak resident %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
}

// --- Sample models: in this process against the reader process -------------------

TopoDS_Shape ReadInProcess(ModelFormat format, const std::string& path) {
    if (format == ModelFormat::Stl) {
        TopoDS_Face face;
        BRep_Builder().MakeFace(face, RWStl::ReadFile(path.c_str(), 1.5707963267948966));
        return face;
    }
    std::unique_ptr<XSControl_Reader> reader;
    if (format == ModelFormat::Iges)
        reader = std::make_unique<IGESControl_Reader>();
    else
        reader = std::make_unique<STEPControl_Reader>();
    if (reader->ReadFile(path.c_str()) != IFSelect_RetDone) return TopoDS_Shape();
    reader->TransferRoots();
    return reader->OneShape();
}

double SecondsOf(const std::function<bool()>& read, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = read();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int BenchModels(std::vector<std::string> files) {
    if (files.empty()) {
        const fs::path data = "/usr/share/opencascade/data";
        for (const char* folder : {"step", "iges", "stl"}) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(data / folder, ec))
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
    }
    std::printf("%-40s %10s %12s %12s\n", "model", "bytes", "in process", "reader");
    for (const std::string& file : files) {
        const ModelFormat format = ModelFormatOfPath(plat::Utf8ToWide(file));
        const GeometryReaderMode mode = format == ModelFormat::Stl    ? GeometryReaderMode::Stl
                                        : format == ModelFormat::Iges ? GeometryReaderMode::Iges
                                                                      : GeometryReaderMode::Step;
        bool inOk = false, readerOk = false;
        const double in = SecondsOf([&] { return !ReadInProcess(format, file).IsNull(); }, inOk);
        std::string why;
        const double out = SecondsOf(
            [&] {
                const GeometryReadResult r = ReadModelGeometry(mode, file);
                why = r.why;
                return r.status == GeometryReadStatus::Done && !r.shape.IsNull();
            },
            readerOk);
        std::error_code ec;
        std::printf("%-40s %10llu %11.3fs%s %11.3fs%s %s\n", fs::path(file).filename().c_str(),
                    (unsigned long long)fs::file_size(file, ec), in, inOk ? " " : "!", out,
                    readerOk ? " " : "!", why.c_str());
    }
    PrintReaderPeak();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only, inputFile;
    size_t size = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--case") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--input") && i + 1 < argc)
            inputFile = argv[++i];
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            size = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--models"))
            return BenchModels(std::vector<std::string>(argv + i + 1, argv + argc));
        else if (!std::strcmp(argv[i], "--list")) {
            for (const Case& c : Cases()) std::printf("%s\n", c.name);
            return 0;
        }
    }
    if (!only.empty()) {
        for (const Case& c : Cases()) {
            if (only != c.name) continue;
            std::string input;
            if (!inputFile.empty()) {
                std::ifstream in(inputFile, std::ios::binary);
                input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } else {
                input = c.make(size ? size : 1 << 20);
            }
            const Cost cost = Measure(c, input);
            std::printf("%-12s %8zu bytes %8.3f s %8.1f MiB\n", c.name, input.size(), cost.seconds,
                        cost.peakMiB);
            PrintReaderPeak();
            return 0;
        }
        std::fprintf(stderr, "unknown case %s\n", only.c_str());
        return 2;
    }
    std::printf("%-12s %10s %10s %10s  %-18s %s\n", "case", "256 KiB", "512 KiB", "1 MiB",
                "ratio per doubling", "peak at 1 MiB");
    for (const Case& c : Cases()) {
        Cost t[3];
        for (int k = 0; k < 3; ++k) t[k] = Measure(c, c.make(size_t(256 * 1024) << k));
        std::printf("%-12s %9.4fs %9.4fs %9.4fs  %-4.1f %-13.1f %.1f MiB\n", c.name, t[0].seconds,
                    t[1].seconds, t[2].seconds, t[1].seconds / t[0].seconds,
                    t[2].seconds / t[1].seconds, t[2].peakMiB);
    }
    PrintReaderPeak();
    return 0;
}
