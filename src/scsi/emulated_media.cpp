// Block lists of the emulated drive's media errors (see emulated_media.h).
#include "scsi/emulated_media.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

constexpr uint64_t kMaxListFileBytes = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A decimal block number filling text[begin, end): digits only, at most 32 bits.
bool ParseNumber(const std::string& text, size_t begin, size_t end, uint32_t& value) {
    if (begin >= end) return false;
    uint64_t v = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + uint64_t(text[i] - '0');
        if (v > UINT32_MAX) return false;
    }
    value = uint32_t(v);
    return true;
}

}  // namespace

DWORD ParseBlockList(const std::string& text, std::vector<BlockRun>& runs) {
    runs.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        size_t stop = std::min(end, text.find('#', pos));
        size_t begin = pos;
        while (begin < stop && IsBlank(text[begin])) ++begin;
        while (stop > begin && IsBlank(text[stop - 1])) --stop;
        pos = end + 1;
        if (begin == stop) continue;
        const size_t dash = text.find('-', begin);
        uint32_t first = 0, last = 0;
        if (dash < stop) {
            size_t firstEnd = dash, lastBegin = dash + 1;
            while (firstEnd > begin && IsBlank(text[firstEnd - 1])) --firstEnd;
            while (lastBegin < stop && IsBlank(text[lastBegin])) ++lastBegin;
            if (!ParseNumber(text, begin, firstEnd, first) || !ParseNumber(text, lastBegin, stop, last) ||
                first > last)
                return ERROR_INVALID_DATA;
        } else {
            if (!ParseNumber(text, begin, stop, first)) return ERROR_INVALID_DATA;
            last = first;
        }
        if (runs.size() >= kMaxBlockListRuns) return ERROR_INVALID_DATA;
        runs.push_back({first, uint32_t(std::min<uint64_t>(uint64_t(last) - first + 1, UINT32_MAX))});
    }
    return 0;
}

DWORD LoadBlockListFile(const std::u16string& path, std::vector<BlockRun>& runs) {
    runs.clear();
    DWORD error = 0;
    platform::FileHandle file = platform::FileCreate(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                                     FILE_ATTRIBUTE_NORMAL, error);
    if (file == platform::kInvalidFile)
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    uint64_t size = 0;
    error = platform::FileGetSize(file, size);
    std::string text;
    if (error == 0 && size > kMaxListFileBytes) error = ERROR_INVALID_DATA;
    if (error == 0) {
        text.resize(size_t(size));
        error = platform::FileReadAt(file, 0, text.data(), text.size());
    }
    platform::FileClose(file);
    return error != 0 ? error : ParseBlockList(text, runs);
}

bool FirstBlockInRuns(const std::vector<BlockRun>& runs, uint32_t lba, uint32_t count, uint32_t& found) {
    if (count == 0) return false;
    const uint64_t end = uint64_t(lba) + count;
    bool any = false;
    for (const BlockRun& run : runs) {
        if (run.End() <= lba || run.start >= end) continue;
        const uint32_t hit = std::max(run.start, lba);
        if (!any || hit < found) found = hit;
        any = true;
    }
    return any;
}
