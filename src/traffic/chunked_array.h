#pragma once
// An append-only array stored in fixed-size chunks: growing never copies or
// moves what is stored, and at most one chunk is partly unused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvel {

template <class T, unsigned ChunkBits>
class ChunkedArray {
public:
    static constexpr std::size_t cChunkSize = std::size_t(1) << ChunkBits;

    std::uint64_t size() const { return n; }
    bool empty() const { return n == 0; }

    const T& operator[](std::uint64_t i) const { return chunks[i >> ChunkBits][i & (cChunkSize - 1)]; }
    T& operator[](std::uint64_t i) { return chunks[i >> ChunkBits][i & (cChunkSize - 1)]; }
    const T& back() const { return (*this)[n - 1]; }

    void push_back(const T& v)
    {
        if ((n >> ChunkBits) == chunks.size())
            chunks.push_back(std::make_unique_for_overwrite<T[]>(cChunkSize));
        (*this)[n] = v;
        ++n;
    }

    // Appends up to `count` elements inside the current chunk (a new one when
    // it is full) and returns where they go; `got` is how many were appended.
    // The caller fills them. Used for bulk copies.
    T* appendRun(std::uint64_t count, std::uint64_t& got)
    {
        if ((n >> ChunkBits) == chunks.size())
            chunks.push_back(std::make_unique_for_overwrite<T[]>(cChunkSize));
        const std::uint64_t room = cChunkSize - (n & (cChunkSize - 1));
        got = count < room ? count : room;
        T* p = &(*this)[n];
        n += got;
        return p;
    }

    // The elements from `i` to the end of the chunk holding `i` (at most `limit`).
    const T* run(std::uint64_t i, std::uint64_t limit, std::uint64_t& length) const
    {
        const std::uint64_t inChunk = cChunkSize - (i & (cChunkSize - 1));
        length = inChunk < limit ? inChunk : limit;
        return &(*this)[i];
    }

    void clear()
    {
        chunks.clear();
        chunks.shrink_to_fit();
        n = 0;
    }

    // Bytes held, chunks and chunk table included.
    std::uint64_t memoryBytes() const
    {
        return chunks.size() * cChunkSize * sizeof(T) + chunks.capacity() * sizeof(std::unique_ptr<T[]>);
    }

private:
    std::vector<std::unique_ptr<T[]>> chunks;
    std::uint64_t n = 0;
};

} // namespace tarvel
