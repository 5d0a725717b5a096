// Names as UDF records them (OSTA compressed Unicode): the identifiers the library writes,
// what it reads from other writers' identifiers, the lookup that also finds the ANSI bytes
// earlier builds recorded, and the paths of symbolic links.
#include <gtest/gtest.h>

#include "files/listing.h"
#include "files/names.h"
#include "files_fixture.h"

using namespace files_test;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Names, IdentifiersWrittenByteForByte) {
    std::string wide127 = "\x10";  // 127 x U+0100, the longest 16-bit name
    for (int i = 0; i < 127; ++i) wide127 += std::string("\x01\x00", 2);
    const struct {
        std::u16string name;
        std::string identifier;
    } cases[] = {
        {u"VR_MOVIE.VRO", "\x08VR_MOVIE.VRO"},
        {u"caf\u00E9",
         "\x08"
         "caf\xE9"},  // below U+0100: one byte each
        {u"c1-\u0085-\u009F", std::string("\x08"
                                          "c1-\x85-\x9F")},  // U+0080-U+009F are characters too
        {u"\u20ACuro", std::string("\x10\x20\xAC\x00u\x00r\x00o", 9)},
        {u"\u4E2D.BIN", std::string("\x10\x4E\x2D\x00.\x00"
                                    "B\x00I\x00N",
                                    11)},
        {u"\U0001F600", std::string("\x10\xD8\x3D\xDE\x00", 5)},  // a surrogate pair
        {std::u16string(254, u'\u00FF'), "\x08" + std::string(254, '\xFF')},
        {std::u16string(127, u'\u0100'), wide127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
        const std::string& want = c.identifier;
        EXPECT_EQ(files::FileIdentifierOf(c.name.c_str()), want);
        std::u16string back;
        ASSERT_TRUE(files::DecodeFileIdentifier(Bytes(want), back));
        EXPECT_EQ(back, c.name);
        EXPECT_EQ(files::FidLengthOf(want), 4 * ((want.size() + 38 + 3) / 4));
    }
    // Names no system could open, or no reader could show, and names too long for L_FI.
    for (const std::u16string& bad :
         {std::u16string(), std::u16string(u"."), std::u16string(u".."), std::u16string(u"a/b"),
          std::u16string(u"x\xD800"), std::u16string(u"\xDC00x"), std::u16string(255, u'A'),
          std::u16string(128, u'\u4E00')}) {
        EXPECT_EQ(CodeOf([&] { files::FileIdentifierOf(bad.c_str()); }), ERROR_INVALID_PARAMETER)
            << platform::Utf16ToUtf8(bad);
    }
    EXPECT_EQ(CodeOf([] { files::FileIdentifierOf(nullptr); }), ERROR_INVALID_PARAMETER);
}

TEST(Names, IdentifiersReadAndMatched) {
    const std::string ansiEuro = "\x80uro";  // Windows-1252 bytes of "€uro"
    const struct {
        const char* what;
        std::string identifier;
        const char16_t* name;
        const std::string* ansi;
        bool names;
    } cases[] = {
        {"8-bit, same",
         "\x08"
         "Ab",
         u"Ab", nullptr, true},
        {"8-bit, other case",
         "\x08"
         "Ab",
         u"AB", nullptr, false},
        {"8-bit byte 0x80 is U+0080", "\x08\x80uro", u"\u0080uro", nullptr, true},
        {"earlier builds' ANSI bytes", "\x08\x80uro", u"\u20ACuro", &ansiEuro, true},
        {"ANSI bytes only under ID 8", std::string("\x10\x00\x80\x00u\x00r\x00o", 9), u"\u20ACuro", &ansiEuro,
         false},
        {"16-bit, same", std::string("\x10\x20\xAC\x00u\x00r\x00o", 9), u"\u20ACuro", nullptr, true},
        {"16-bit, a prefix", std::string("\x10\x20\xAC\x00u", 5), u"\u20ACuro", nullptr, false},
        {"unknown compression ID",
         "\xFE"
         "Ab",
         u"Ab", nullptr, false},
        {"16-bit, odd length", std::string("\x10\x00", 2), u"A", nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::IdentifierNames(Bytes(c.identifier), c.name, c.ansi), c.names) << c.what;
    }
    std::u16string name;
    EXPECT_FALSE(files::DecodeFileIdentifier(Bytes("\xFE"
                                                   "Ab"),
                                             name));
    EXPECT_FALSE(files::DecodeFileIdentifier(Bytes(std::string("\x10\x00", 2)), name));
    EXPECT_TRUE(files::DecodeFileIdentifier({}, name));
    EXPECT_EQ(name, u"");
}

TEST(Names, LinkTargets) {
    const struct {
        std::vector<uint8_t> data;
        bool ok;
        const char16_t* target;
    } cases[] = {
        {{5, 7, 0, 0, 8, 'S', 'P', 'A', 'R', 'S', 'E'}, true, u"SPARSE"},
        {{2, 0, 0, 0, 5, 4, 0, 0, 8, 'u', 's', 'r', 5, 3, 0, 0, 16, 0x4E, 0x2D}, true, u"/usr/\u4E2D"},
        {{3, 0, 0, 0, 4, 0, 0, 0, 5, 2, 0, 0, 8, 'a'}, true, u".././a"},
        {{5, 9, 0, 0, 8, 'S'}, false, u""},  // the component reaches past the data
        {{5, 2, 0}, false, u""},             // cut inside the fixed part
        {{7, 0, 0, 0}, false, u""},          // no such component type
    };
    for (const auto& c : cases) {
        std::u16string target;
        EXPECT_EQ(files::DecodeLinkTarget(c.data, target), c.ok);
        if (c.ok) {
            EXPECT_EQ(target, c.target);
        }
    }
}

// What the recording directory holds for names of each form, and how every operation finds them.
TEST(Names, RecordedFoundListedAndDeleted) {
    Disc d;
    CQuartoRecorder& rec = d.rec();
    const std::vector<uint8_t> bytes = PatternBytes(3000, 1);
    const std::u16string local = d.Local("in", bytes);
    const struct {
        const char16_t* name;
        std::string identifier;
    } names[] = {
        {u"\u4E2D.BIN", std::string("\x10\x4E\x2D\x00.\x00"
                                    "B\x00I\x00N",
                                    11)},
        {u"\u20ACuro.txt", std::string("\x10\x20\xAC\x00u\x00r\x00o\x00.\x00t\x00x\x00t", 17)},
        {u"c1-\u0085.txt", std::string("\x08"
                                       "c1-\x85.txt")},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(platform::Utf16ToUtf8(n.name));
        rec.CopyFileToDisc(FILETYPE_REGULAR, n.name, local.c_str(), nullptr);
        const uint8_t* fid = d.Fid(n.name);
        ASSERT_NE(fid, nullptr);
        EXPECT_EQ(fid[udf::fid::L_FI], n.identifier.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fid) + udf::fid::FIXED_SIZE, n.identifier.size()),
                  n.identifier);
        EXPECT_EQ(rec.FileExists(n.name), 1);
        rec.CopyFileFromDisc(FILETYPE_REGULAR, n.name, d.Path("out").c_str(), nullptr);
        EXPECT_EQ(ReadFileBytes(d.dir.file("out")), bytes);
    }
    // A name earlier builds recorded as the ANSI code page's bytes under ID 8: listed as the
    // code points those bytes are, and found, read and deleted by the host's name.
    uint8_t* euro = d.Fid(u"c1-\u0085.txt");
    ASSERT_NE(euro, nullptr);
    euro[udf::fid::FIXED_SIZE + 4] = 0x80;  // "c1-\x80.txt": the Windows-1252 euro sign
    RefreshDescriptorTag(euro);
    EXPECT_EQ(rec.FileExists(u"c1-\u0085.txt"), 0);
    EXPECT_EQ(rec.FileExists(u"c1-\u20AC.txt"), 1);
    EXPECT_EQ(rec.FileExists(u"c1-\u0080.txt"), 1);
    std::vector<std::u16string> listed;
    for (const ListedFile& f : ListRecordingDirectory(rec)) listed.push_back(f.name);
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"\u4E2D.BIN", u"\u20ACuro.txt", u"c1-\u0080.txt"}));
    rec.DeleteFile(u"c1-\u20AC.txt");
    rec.DeleteFile(u"\u4E2D.BIN");
    EXPECT_EQ(rec.FileExists(u"\u4E2D.BIN"), 0);
    EXPECT_EQ(rec.FileExists(u"c1-\u0080.txt"), 0);
    EXPECT_EQ(rec.FileExists(u"\u20ACuro.txt"), 1);
}

}  // namespace
