// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// --verify of put, append and transfer, and get --rescue.
#include <cstdio>
#include <iostream>

#include "cmd_media.h"
#include "messages.h"
#include "output.h"

namespace {

// The progress bar of the verify pass: the file's name with "verify" in front.
class VerifyProgress : public CCopyFileCallback {
public:
    explicit VerifyProgress(ProgressBar& bar) : m_bar(bar) {}
    BOOL ReportProgress(const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone) override {
        // Hands the comparing code's counts to the bar under the stage word "verify" and returns
        // the bar's own answer unchanged, so whatever the bar decides reaches the code that called
        // back.
        return m_bar.ReportStage("verify", fileName, totalBytes, bytesDone);
    }

private:
    // Held by reference: the caller owns the bar, and in put and append it is the same one that
    // showed the copy, so it must outlive this object.
    ProgressBar& m_bar;
};

// Words for the structures of the volume a verify compares.
const char* StructureName(VerifyPlace place) {
    // A null answer means the bad place belongs to a file and not to a structure of the volume.
    // ReportBad relies on that to go on to its file branches, so a new structure needs a case here
    // to be named.
    switch (place) {
        case VerifyPlace::IntegrityDescriptor:
            return "integrity descriptor";
        case VerifyPlace::SpaceBitmap:
            return "space bitmap";
        case VerifyPlace::DirectoryFileEntry:
            return "File Entry of DVD_RTAV";
        case VerifyPlace::Directory:
            return "directory block of DVD_RTAV";
        default:
            return nullptr;
    }
}

// The one line of a verify that found a bad place. name is the disc file compared, local
// the local file it was compared with.
void ReportBad(const std::string& command, const std::string& name, const std::string& local,
               const VerifyResult& v, nlohmann::json result) {
    // The text ": verifying " is also the mark at which the JSON branch below cuts the line, so
    // both places must change together.
    std::string line = "quarto " + command + ": verifying ";
    char text[200];
    // The order matters: the place is tested before the read error. A structure or File Entry that
    // could not be read keeps its own wording here, and the error code is added after the
    // branches.
    if (const char* structure = StructureName(v.place)) {
        std::snprintf(text, sizeof text, "the volume: the %s (disc block %u) does not read back as written",
                      structure, v.firstBadLba);
        line += text;
    } else if (v.place == VerifyPlace::FileEntry) {
        std::snprintf(text, sizeof text, "%s: its File Entry (disc block %u) does not read back as written",
                      name.c_str(), v.firstBadLba);
        line += text;
    } else if (v.place == VerifyPlace::DataEndEarly) {
        // In this case firstBadByte serves as the length of the disc's data, the point where the
        // local file goes on alone.
        std::snprintf(text, sizeof text,
                      "%s: the disc holds %llu bytes, %s is longer (from block %u of the file)", name.c_str(),
                      (unsigned long long)v.firstBadByte, local.c_str(), v.firstBadFileBlock);
        line += text;
    } else if (v.readError != 0) {
        std::snprintf(text, sizeof text, "%s: block %u of the file (disc block %u) cannot be read",
                      name.c_str(), v.firstBadFileBlock, v.firstBadLba);
        line += text;
    } else {
        std::snprintf(text, sizeof text,
                      "%s: block %u of the file (disc block %u) differs from %s (byte %llu)", name.c_str(),
                      v.firstBadFileBlock, v.firstBadLba, local.c_str(), (unsigned long long)v.firstBadByte);
        line += text;
    }
    // Added outside the fixed buffer, so a long file name cannot cut the error code and its
    // meaning off.
    if (v.readError != 0) line += " (error " + FormatCode(v.readError) + ": " + MeaningOf(v.readError) + ")";
    // Pushes out lines already printed, such as "written" from put, so that they come before the
    // error line on stderr.
    std::fflush(stdout);
    if (Output().json) {
        // result came by value, so these keys join the command's own without changing the caller's
        // object.
        result["verified"] = false;
        // The words are the line without its prefix: 12 is the length of ": verifying ", so
        // "quarto put: verifying A.VRO: block 3 ..." becomes "A.VRO: block 3 ...".
        result["verify"] = {{"file", name},
                            {"words", line.substr(line.find(": verifying ") + 12)},
                            {"fileBlock", v.firstBadFileBlock},
                            {"driveBlock", v.firstBadLba},
                            {"byte", v.firstBadByte},
                            {"readError", v.readError}};
        std::cout << result.dump(2) << std::endl;
        return;
    }
    std::cerr << line << std::endl;
}

}  // namespace

// discOffset is where LOCAL's first byte lies in the disc file: 0 after put, the old length after
// append. A difference is an exit status with one report and not an exception.
int VerifyWritten(Session& session, CQuartoRecorder& r, const std::string& command, const std::string& name,
                  const std::string& local, uint64_t discOffset, ProgressBar& bar,
                  const nlohmann::json& result) {
    VerifyProgress progress(bar);
    VerifyResult v = session.Step("verifying " + name, [&] {
        VerifyResult file =
            VerifyFileOnDisc(r, Wide(name).c_str(), Local(local).c_str(), discOffset, &progress);
        // The volume's structures are compared only once the file's data match. If they match too,
        // the file's result is returned, because its bytesCompared is what the success line
        // prints; a bad volume result replaces it so that its place is reported.
        if (!file.same) return file;
        VerifyResult volume = VerifyVolumeCopies(r);
        return volume.same ? file : volume;
    });
    bar.Finish();
    if (!v.same) {
        ReportBad(command, name, local, v, result);
        return EXIT_VERIFY_FAILED;
    }
    nlohmann::json verified = result;
    verified["verified"] = true;
    verified["bytesCompared"] = v.bytesCompared;
    Emit(verified, name + " verified: " + std::to_string(v.bytesCompared) + " bytes read back equal to " +
                       local + "\n");
    return EXIT_OK;
}

// Compares the whole set against the staging folder. before is the caller's record from ahead of
// the transfer, and badFile is filled by the comparison for use in the report.
int VerifyTransferred(Session& session, CQuartoRecorder& r, const std::string& staging,
                      const RecordingSetBefore& before, ProgressBar& bar, const nlohmann::json& result) {
    VerifyProgress progress(bar);
    std::u16string badFile;
    VerifyResult v = session.Step("verifying the recording set", [&] {
        return VerifyRecordingSet(r, Wide(staging).c_str(), before, &progress, badFile);
    });
    bar.Finish();
    if (!v.same) {
        const std::string bad = Narrow(badFile);
        // Rebuilds the local path from the staging folder, so a bad VR_MOVIE.VRO under staging
        // "out" is reported against out/DVD_RTAV/VR_MOVIE.VRO.
        ReportBad("transfer", bad, staging + "/DVD_RTAV/" + bad, v, result);
        return EXIT_VERIFY_FAILED;
    }
    nlohmann::json verified = result;
    verified["verified"] = true;
    Emit(verified, "recording set verified: every block written reads back equal to " + staging + "\n");
    return EXIT_OK;
}

// An unreadable range does not fail the step: it comes back in gaps. The exit status then tells a
// complete copy from one with zero-filled ranges, in JSON and in text alike.
int RescueGet(Session& session, CQuartoRecorder& r, const std::string& name, const std::string& local,
              bool realtime, ProgressBar& bar) {
    std::vector<RescueGap> gaps;
    const uint64_t bytes = session.Step("rescuing " + name + " from the disc", [&] {
        return RescueFileFromDisc(r, realtime ? FILETYPE_REALTIME : FILETYPE_REGULAR, Wide(name).c_str(),
                                  Local(local).c_str(), &bar, gaps);
    });
    bar.Finish();
    uint64_t lost = 0;
    nlohmann::json ranges = nlohmann::json::array();
    for (const RescueGap& g : gaps) {
        // The total is the sum over the ranges: gaps of 32768 and 2048 bytes give 34816 lost.
        lost += g.bytes;
        ranges.push_back({{"offset", g.offset},
                          {"bytes", g.bytes},
                          {"fileBlock", g.fileBlock},
                          {"blocks", g.blocks},
                          {"driveBlock", g.lba}});
    }
    if (Output().json) {
        Emit(
            {{"name", name}, {"local", local}, {"bytes", bytes}, {"bytesLost", lost}, {"unreadable", ranges}},
            "");
        return gaps.empty() ? EXIT_OK : EXIT_RESCUE_INCOMPLETE;
    }
    if (gaps.empty()) {
        std::printf("%s: %llu bytes copied to %s, every block read\n", name.c_str(),
                    (unsigned long long)bytes, local.c_str());
        return EXIT_OK;
    }
    std::printf(
        "%s: %llu bytes copied to %s; %llu bytes in %zu range%s could not be read and hold zero bytes:\n",
        name.c_str(), (unsigned long long)bytes, local.c_str(), (unsigned long long)lost, gaps.size(),
        gaps.size() == 1 ? "" : "s");
    // Ends are printed inclusive, hence the - 1: a gap at offset 4096 of 2048 bytes in file block
    // 2 shows as bytes 4096-6143, blocks 2-2. This counts on each gap holding at least one byte
    // and one block, and on its blocks being consecutive on the disc.
    for (const RescueGap& g : gaps)
        std::printf("  bytes %llu-%llu (%llu bytes), blocks %u-%u of the file (disc blocks %u-%u)\n",
                    (unsigned long long)g.offset, (unsigned long long)(g.offset + g.bytes - 1),
                    (unsigned long long)g.bytes, g.fileBlock, g.fileBlock + g.blocks - 1, g.lba,
                    g.lba + g.blocks - 1);
    return EXIT_RESCUE_INCOMPLETE;
}
