#pragma once
// A byte range of an open file read as a stream, a piece at a time: the
// geometry reader and the program that starts it parse shapes of a few
// hundred megabytes from the files between them without holding them whole.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <streambuf>
#include <vector>

namespace georeader {

// Reads `size` bytes at `pos` of `fd` into `out`; false on an error or when
// the file ends before them.
inline bool ReadAt(int fd, uint64_t pos, void* out, size_t size) {
    char* p = static_cast<char*>(out);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, p + done, size - done, off_t(pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Bytes [offset, offset + length) of `fd` as a read-only stream buffer; it
// ends at the range's end (or where the file can no longer be read) and
// seeks within the range.
class FileRangeBuf : public std::streambuf {
public:
    FileRangeBuf(int fd, uint64_t offset, uint64_t length)
        : fd_(fd), offset_(offset), length_(length) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const uint64_t next = pieceStart_ + uint64_t(egptr() - eback());
        if (next >= length_) return traits_type::eof();
        const size_t len = size_t(std::min<uint64_t>(kPiece, length_ - next));
        buffer_.resize(kPiece);
        if (!ReadAt(fd_, offset_ + next, buffer_.data(), len)) return traits_type::eof();
        pieceStart_ = next;
        setg(buffer_.data(), buffer_.data(), buffer_.data() + len);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        const int64_t here = int64_t(pieceStart_) + (gptr() - eback());
        const int64_t base = dir == std::ios_base::beg   ? 0
                             : dir == std::ios_base::cur ? here
                                                         : int64_t(length_);
        return seekpos(pos_type(off_type(base + off)), which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        const off_type to = off_type(pos);
        if (!(which & std::ios_base::in) || to < 0 || uint64_t(to) > length_)
            return pos_type(off_type(-1));
        const uint64_t target = uint64_t(to);
        const uint64_t held = uint64_t(egptr() - eback());
        if (target >= pieceStart_ && target <= pieceStart_ + held) {
            setg(eback(), eback() + (target - pieceStart_), egptr());
        } else {
            pieceStart_ = target;  // read from there at the next underflow
            setg(buffer_.data(), buffer_.data(), buffer_.data());
        }
        return pos;
    }

private:
    static constexpr size_t kPiece = size_t(1) << 20;
    int fd_;
    uint64_t offset_, length_;
    uint64_t pieceStart_ = 0;  // place of the buffer's first byte in the range
    std::vector<char> buffer_;
};

}  // namespace georeader
