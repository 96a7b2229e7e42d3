/*
 * Checks that password-protected PDFs open, decrypt, split, merge and re-encrypt to the same
 * content as an unencrypted copy. Most tests open a fixture or a freshly encrypted file and hand
 * it to expect_twin, which compares page texts, title and rotations with plain.pdf. Small files
 * built around a chosen Encrypt dictionary cover the refusal messages and the Crypt filter cases.
 * The Encrypt tests feed the output of encrypt_document back through open, and two of them also
 * through the external tools qpdf and pdfinfo. The tests share no state that changes, so they can
 * run in any order.
 */
#include "file/security.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/aes.hpp"
#include "graphics/content.hpp"
#include "file/document.hpp"
#include "writing/encrypt.hpp"
#include "codecs/filters.hpp"
#include "pdf_builder.hpp"
#include "writing/split.hpp"
#include "syntax/text_string.hpp"

namespace zoror {
namespace {

using testing::build_pdf;
using testing::PdfSpec;
using testing::to_bytes;

// Reads the whole file in binary mode. A missing or empty file records a failure with its name but
// does not stop the test: the caller goes on with empty bytes.
Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(ZOROR_FIXTURES) + "/encrypted/" + name, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them this line would
    // declare a function instead of a variable.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

Bytes seed(std::uint8_t first) {
    Bytes random(32);
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = std::uint8_t(first + i * 13);
    return random;
}

std::vector<std::string> texts(Document& doc) {
    std::vector<std::string> out;
    // A page that cannot be read still takes its place in the list as "<failed>", so later pages
    // keep their index and a comparison shows which page went wrong.
    for (std::size_t i = 0; i < doc.pages.size(); ++i) out.push_back(page_text(doc, i).value_or("<failed>"));
    return out;
}

// What the unencrypted twin reads as: the same pages, title and text.
struct Twin {
    std::vector<std::string> texts;
    std::string title;
    std::vector<std::int32_t> rotations;
};

Twin twin_of(Document& doc) {
    Twin twin{texts(doc), doc.title, {}};
    for (std::size_t i = 0; i < doc.pages.size(); ++i) twin.rotations.push_back(page_at(doc, i).rotate);
    return twin;
}

Twin plain_twin() {
    auto doc = open(fixture("plain.pdf"));
    EXPECT_TRUE(doc);
    return twin_of(*doc);
}

void expect_twin(Document& doc, const std::string& label) {
    // Static, so plain.pdf is read and parsed at the first call and reused by later ones. The
    // label is what tells apart failures from the loops that call this.
    static const Twin plain = plain_twin();
    const Twin got = twin_of(doc);
    EXPECT_EQ(got.texts, plain.texts) << label;
    EXPECT_EQ(got.title, plain.title) << label;
    EXPECT_EQ(got.rotations, plain.rotations) << label;
}

// File name stems: the tests append "_empty.pdf" for the file that opens without a password and
// "_pw.pdf" for the one that takes "userpw" or "ownerpw". A name added here needs both fixtures.
const char* const kHandlers[] = {"rc4_40", "rc4_128", "rc4_128_v4", "aes_128", "aes_128_clear_metadata",
                                 "aes_256_r5", "aes_256"};

// Pins down the reference itself. If plain.pdf read as blank or failed pages, an encrypted file
// that failed in the same way would still match it in the other tests.
TEST(SecurityHandler, PlainTwinReadsAsExpected) {
    const Twin plain = plain_twin();
    ASSERT_EQ(plain.texts.size(), 2u);
    EXPECT_NE(plain.texts[0].find("Secret page one"), std::string::npos);
    EXPECT_EQ(plain.title, "Secret Title");
}

TEST(SecurityHandler, EmptyUserPasswordOpensEveryHandler) {
    for (const std::string handler : kHandlers) {
        auto doc = open(fixture(handler + "_empty.pdf"));
        ASSERT_TRUE(doc) << handler << ": " << doc.error();
        // Shows that the file was handled as encrypted; matching the twin alone would also hold
        // for a fixture saved without encryption.
        EXPECT_TRUE(doc->security) << handler;
        expect_twin(*doc, handler);
        // A password the file does not need changes nothing.
        auto again = open(fixture(handler + "_empty.pdf"), "anything");
        ASSERT_TRUE(again) << handler;
        expect_twin(*again, handler + " with a password");
    }
}

TEST(SecurityHandler, RealPasswordAsUserAndOwner) {
    struct Case {
        std::string password;
        // nullopt means the file must open; otherwise this is the exact message expected.
        std::optional<std::string> error;
    };
    // An empty password asks for one ("需要密码"), while a non-empty wrong one is reported as wrong
    // ("密码错误"). "userp" is "userpw" less its last letter, so a match on a mere prefix would be
    // caught.
    const Case cases[] = {{"", "需要密码"}, {"wrong", "密码错误"}, {"userp", "密码错误"},
                          {"userpw", std::nullopt}, {"ownerpw", std::nullopt}};
    for (const std::string handler : kHandlers) {
        for (const auto& c : cases) {
            auto doc = open(fixture(handler + "_pw.pdf"), c.password);
            const std::string label = handler + " / " + c.password;
            if (c.error) {
                // Has to come before error() is read, which is valid only when the open failed.
                ASSERT_FALSE(doc) << label;
                EXPECT_EQ(doc.error(), *c.error) << label;
            } else {
                ASSERT_TRUE(doc) << label << ": " << doc.error();
                expect_twin(*doc, label);
            }
        }
    }
}

// Follows trailer, Root and Metadata to the stream object. Gives nullptr when the catalog or the
// entry cannot be found, but the trailer itself must have a Root, as that lookup is dereferenced
// unchecked.
const Object* catalog_metadata(Document& doc) {
    const Object* catalog = resolve_view(doc, *get(doc.trailer, "Root"));
    const Object* entry = catalog ? get(*catalog, "Metadata") : nullptr;
    return entry ? resolve_view(doc, *entry) : nullptr;
}

TEST(SecurityHandler, MetadataStreamReadsTheSameWithAndWithoutEncryptMetadata) {
    auto plain = open(fixture("plain.pdf"));
    ASSERT_TRUE(plain);
    const Object* expected = catalog_metadata(*plain);
    ASSERT_TRUE(expected);
    // Taken as stored, while the encrypted files' streams go through decode_stream below. The
    // comparison therefore needs plain.pdf to hold its metadata without a filter.
    const Bytes xmp = std::get<Stream>(expected->value()).data;
    for (const std::string handler : {"aes_128", "aes_128_clear_metadata"}) {
        auto doc = open(fixture(handler + "_pw.pdf"), "userpw");
        ASSERT_TRUE(doc);
        // Checks the flag as well as the bytes: the two fixtures must give equal metadata although
        // one encrypts that stream and the other leaves it clear.
        EXPECT_EQ(doc->security->encrypt_metadata, handler == "aes_128") << handler;
        const Object* metadata = catalog_metadata(*doc);
        ASSERT_TRUE(metadata) << handler;
        const auto& stream = std::get<Stream>(metadata->value());
        const auto decoded = decode_stream(stream.dict, stream.data);
        ASSERT_TRUE(decoded) << handler;
        EXPECT_EQ(*decoded, xmp) << handler;
    }
}

// A file around a given Encrypt dictionary, with one page whose content is
// stored in the clear.
PdfSpec with_encrypt(const std::string& encrypt, const std::string& content_dict = "") {
    const std::string content = "BT /F1 12 Tf (Hello) Tj ET";
    // Tests rely on these numbers: object 5 is the Encrypt dictionary, which one test erases, and
    // object 4 is the content stream, which others inspect or replace. content_dict is pasted in
    // after the length, so the dictionary reads "/Length 26 /Filter ..." when a filter is passed.
    return PdfSpec{{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                    {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                    {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> >> >>"},
                    {4, "<< /Length " + std::to_string(content.size()) + content_dict + " >>\nstream\n" + content +
                            "\nendstream"},
                    {5, encrypt},
                    {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                   "<< /Root 1 0 R /Encrypt 5 0 R /ID [<00112233445566778899aabbccddeeff> <00>] >>"};
}

TEST(SecurityHandler, UnsupportedHandlersAreNamed) {
    struct Case {
        std::string encrypt, message;
    };
    // 64 hex digits give O and U 32 bytes each. The two rows about their length leave this out and
    // write one byte instead.
    const std::string ou = " /O <" + std::string(64, '0') + "> /U <" + std::string(64, '0') + "> /P -4";
    // Each row spoils one thing and expects the message to name it. In the Length row, 44 bits do
    // not make whole bytes.
    const Case cases[] = {
        {"<< /Filter /Adobe.PubSec /V 4 /R 4" + ou + " >>", "不支持的加密方式: Filter Adobe.PubSec"},
        {"<< /V 2 /R 3" + ou + " >>", "不支持的加密方式: Filter (无)"},
        {"<< /Filter /Standard /V 3 /R 3" + ou + " >>", "不支持的加密方式: V 3"},
        {"<< /Filter /Standard /V 2 /R 7" + ou + " >>", "不支持的加密方式: V 2 R 7"},
        {"<< /Filter /Standard /V 5 /R 4" + ou + " >>", "不支持的加密方式: V 5 R 4"},
        {"<< /Filter /Standard /V 4 /R 4 /CF << /X << /CFM /Magic >> >> /StmF /X /StrF /X" + ou + " >>",
         "不支持的加密方式: CFM Magic"},
        {"<< /Filter /Standard /V 4 /R 4 /StmF /Nowhere" + ou + " >>", "不支持的加密方式: StmF Nowhere"},
        {"<< /Filter /Standard /V 2 /R 3 /Length 44" + ou + " >>", "不支持的加密方式: Length 44"},
        {"<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> >>", "不支持的加密方式: O/U 长度不足"},
        {"<< /Filter /Standard /V 5 /R 6 /O <00> /U <00> >>", "不支持的加密方式: O/U/OE/UE 长度不足"},
        {"42", "不支持的加密方式: Encrypt 不是字典"},
    };
    for (const auto& c : cases) {
        // No password is given, yet the expected error names the handler: an unsupported file must
        // be refused as such rather than ask for a password that could not help.
        auto doc = open(to_bytes(build_pdf(with_encrypt(c.encrypt))));
        ASSERT_FALSE(doc) << c.encrypt;
        EXPECT_EQ(doc.error(), c.message);
    }
}

TEST(SecurityHandler, EncryptEntryThatResolvesToNothingIsNoEncryption) {
    PdfSpec spec = with_encrypt("null");
    auto doc = open(to_bytes(build_pdf(spec)));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_FALSE(doc->security);
    // The trailer still says "/Encrypt 5 0 R", but now object 5 does not exist at all, where
    // before it existed and was null. Both must count as not encrypted.
    spec.objects.erase(5);
    doc = open(to_bytes(build_pdf(spec)));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_FALSE(doc->security);
    EXPECT_EQ(page_text(*doc, 0).value_or(""), "Hello");
}

// The Encrypt dictionary of an AES-256 file with an empty user password:
// strings and streams of such a file are encrypted unless a stream's own
// Crypt filter names Identity.
std::string aes256_encrypt_dictionary() {
    // Borrows a real dictionary because its O, U, OE, UE and Perms entries must fit one another.
    // It can be moved into a file with another ID, since AES-256 key derivation does not use the
    // ID.
    const Bytes file = fixture("aes_256_empty.pdf");
    auto doc = open(file);
    EXPECT_TRUE(doc);
    const Object* entry = get(doc->trailer, "Encrypt");
    // Expects the fixture to hold Encrypt as an indirect reference; std::get throws if the
    // dictionary sits directly in the trailer.
    const Object* dict = entry ? object_view(*doc, std::get<ObjectRef>(entry->value()).number, 0) : nullptr;
    EXPECT_TRUE(dict);
    const Bytes text = serialize_object(*dict);
    return std::string(text.begin(), text.end());
}

TEST(SecurityHandler, StreamsOwnCryptFilterIsAppliedAndRemoved) {
    const std::string encrypt = aes256_encrypt_dictionary();
    // Identity: the data is used as stored, and the Crypt filter is gone.
    auto doc = open(to_bytes(build_pdf(with_encrypt(
        encrypt, " /Filter [/Crypt] /DecodeParms [<< /Type /CryptFilterDecodeParms /Name /Identity >>]"))));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(page_text(*doc, 0).value_or(""), "Hello");
    const Object* stream = object_view(*doc, 4, 0);
    ASSERT_TRUE(stream);
    // Crypt was the sole filter, so both keys must disappear rather than stay behind as empty
    // arrays.
    EXPECT_EQ(get(*stream, "Filter"), nullptr);
    EXPECT_EQ(get(*stream, "DecodeParms"), nullptr);
    // Without the filter the same clear data is taken as encrypted.
    doc = open(to_bytes(build_pdf(with_encrypt(encrypt))));
    ASSERT_TRUE(doc);
    // The document opens, as its dictionary is sound; the damage is confined to the stream.
    // value_or lets either outcome pass, a failed read or garbled text, as long as it is not
    // "Hello".
    EXPECT_NE(page_text(*doc, 0).value_or(""), "Hello");
}

TEST(SecurityHandler, NamedCryptFilterDecryptsWithItsMethod) {
    const std::string encrypt = aes256_encrypt_dictionary();
    // Opened just to obtain the file key, which the empty password unlocks. The final file carries
    // the same dictionary and so has the same key.
    auto probe = open(to_bytes(build_pdf(with_encrypt(encrypt))));
    ASSERT_TRUE(probe);
    const auto key = aes_key(probe->security->file_key);
    // AES-256 of the content under the file key, IV first, PKCS#7 padding.
    std::string content = "BT /F1 12 Tf (Sealed) Tj ET";
    Bytes data(content.begin(), content.end());
    // The 27 bytes of content give 16 - 27 % 16 = 5, so five bytes of value 5 bring the data to
    // 32. Content that already filled its blocks would get a whole block of 16, as PKCS#7
    // requires.
    const std::size_t pad = 16 - data.size() % 16;
    data.insert(data.end(), pad, std::uint8_t(pad));
    AesBlock iv{};
    // A non-zero IV makes a reader that ignores it go wrong: the first byte B (0x42) would come
    // out as 0x42 ^ 0x07 = 0x45, E.
    iv[0] = 7;
    aes_cbc_encrypt(*key, iv, data);
    // Must follow the encryption, since the IV is stored in the clear. The stream is then 16 + 32
    // = 48 bytes, the Length written below.
    data.insert(data.begin(), iv.begin(), iv.end());
    PdfSpec spec = with_encrypt(encrypt);
    // Replaces the clear content stream. Filter and DecodeParms are written as a bare name and
    // dictionary here, where the Identity test uses arrays, so both forms are covered.
    spec.objects[4] = "<< /Length " + std::to_string(data.size()) +
                      " /Filter /Crypt /DecodeParms << /Name /StdCF >> >>\nstream\n" +
                      std::string(data.begin(), data.end()) + "\nendstream";
    auto doc = open(to_bytes(build_pdf(spec)));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(page_text(*doc, 0).value_or(""), "Sealed");
}

TEST(SecurityHandler, EncryptDictionaryStringsStayAsStored) {
    auto doc = open(fixture("rc4_128_pw.pdf"), "userpw");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->security->dictionary);
    auto raw = open(fixture("rc4_128_pw.pdf"), "userpw");
    const Object* dict = object_view(*doc, doc->security->dictionary->number, 0);
    ASSERT_TRUE(dict);
    // Its O entry still opens the file: were it decrypted, it would not.
    const auto o = as_string(*get(*dict, "O"));
    ASSERT_TRUE(o);
    // The size alone proves little, because RC4 keeps the length of what it encrypts or decrypts.
    // The real check is the handler opened from this dictionary below.
    EXPECT_EQ(o->size(), 32u);
    // The first ID string is passed because RC4 key derivation includes it; without the right one
    // even the correct password would fail.
    auto handler = open_security_handler(*as_dict(*dict), *as_string(std::get<Array>(get(doc->trailer, "ID")->value())[0]),
                                         "userpw");
    EXPECT_TRUE(handler) << handler.error();
}

// Non-ASCII passwords: RC4 files hold them in PDFDocEncoding (where the
// euro sign and the en dash are not their Latin-1 bytes); AES-256 files
// from qpdf hold the UTF-8 bytes as given, our own the SASLprep-mapped form.
TEST(SecurityHandler, NonAsciiPasswords) {
    const std::string typed = "pa\u00A0ss\u00ADword";  // no-break space, soft hyphen
    const Bytes random = seed(7);
    auto plain = open(fixture("plain.pdf"));
    ASSERT_TRUE(plain);
    // The settings are, in order, open password, owner password, the print, copy and modify
    // permissions, and the random bytes. An empty owner password means none was given.
    const Bytes ours = *encrypt_document(*plain, {typed, "", true, true, true, random});
    struct Case {
        std::string label;
        Bytes file;
        std::string password, error;
    };
    // The mapping turns the no-break space into a space and drops the soft hyphen, so the typed
    // password becomes "pa ssword". U+3000 and U+200D are treated alike, which is why "ours other
    // space" opens. The typed form opens both the qpdf file and ours, so the bytes as given and
    // the mapped form must both be tried.
    const Case cases[] = {
        {"rc4 euro", fixture("rc4_128_euro.pdf"), "\u20ACuro\u2013\u00E4", ""},
        {"rc4 euro, ASCII hyphen", fixture("rc4_128_euro.pdf"), "\u20ACuro-\u00E4", "密码错误"},
        {"qpdf aes-256 as typed", fixture("aes_256_nbsp.pdf"), typed, ""},
        {"qpdf aes-256 mapped", fixture("aes_256_nbsp.pdf"), "pa ssword", "密码错误"},
        {"ours as typed", ours, typed, ""},
        {"ours mapped", ours, "pa ssword", ""},
        {"ours other space", ours, "pa\u3000ss\u200Dword", ""},
        {"ours without the space", ours, "password", "密码错误"},
    };
    for (const auto& c : cases) {
        auto doc = open(c.file, c.password);
        if (c.error.empty()) {
            ASSERT_TRUE(doc) << c.label << ": " << doc.error();
            expect_twin(*doc, c.label);
        } else {
            ASSERT_FALSE(doc) << c.label;
            EXPECT_EQ(doc.error(), c.error) << c.label;
        }
    }
}

TEST(SecurityHandler, PasswordFormsOfText) {
    // Non-ASCII spaces become a plain space and invisible characters vanish, while other text
    // stays. The last row is not valid UTF-8 and comes back whole: even its no-break space is left
    // alone.
    const std::pair<std::string, std::string> mapped[] = {
        {"plain", "plain"},
        {"a\u00A0b\u2003c\u3000d", "a b c d"},
        {"x\u00ADy\u200Cz\uFEFF\uFE0F", "xyz"},
        {"\u4E2D\u6587", "\u4E2D\u6587"},
        {"bad \xFF utf-8 \u00A0", "bad \xFF utf-8 \u00A0"},
    };
    for (const auto& [given, expected] : mapped) EXPECT_EQ(sasl_mapped(given), expected) << given;

    // nullopt covers two cases: a character that PDFDocEncoding lacks, such as U+4E2D, and invalid
    // UTF-8, here a lone continuation byte (0x80) and a lead byte with nothing after it (0xC3).
    const std::pair<std::string, std::optional<Bytes>> pdf_doc[] = {
        {"abc", Bytes{'a', 'b', 'c'}},
        {"\u00E4\u20AC\u2013\u02D8", Bytes{0xE4, 0xA0, 0x85, 0x18}},
        {"\u4E2D", std::nullopt},
        {"\x80", std::nullopt},
        {"\xC3", std::nullopt},
    };
    for (const auto& [given, expected] : pdf_doc) EXPECT_EQ(encode_pdf_doc(given), expected) << given;
}

// Perms repeats P under the file key: checked with either password; a
// mismatch is recorded and the file still opens.
TEST(SecurityHandler, PermsMismatchIsRecordedNotRefused) {
    struct Case {
        std::string label;
        void (*change)(Dictionary&);
        bool match;
    };
    // The P row needs a value that differs from the fixture's own P. In the damaged row one
    // flipped bit is enough, since AES decryption spreads it over the whole block.
    const Case cases[] = {
        {"as written", [](Dictionary&) {}, true},
        {"P changed", [](Dictionary& d) { d.insert_or_assign("P", Object{std::int64_t{-3904}}); }, false},
        {"Perms damaged", [](Dictionary& d) { std::get<String>(d.find("Perms")->second.value()).bytes[0] ^= 1; }, false},
        {"Perms missing", [](Dictionary& d) { d.erase("Perms"); }, false},
    };
    for (const std::string handler : {"aes_256", "aes_256_r5"}) {
        auto doc = open(fixture(handler + "_pw.pdf"), "userpw");
        ASSERT_TRUE(doc) << handler;
        EXPECT_TRUE(doc->security->perms_match) << handler;
        const Object* stored = resolve_view(*doc, *get(doc->trailer, "Encrypt"));
        ASSERT_TRUE(stored && as_dict(*stored));
        for (const auto& c : cases) {
            for (const char* password : {"userpw", "ownerpw"}) {
                // A fresh copy for each password keeps the changes apart. On a shared dictionary
                // the second "^= 1" would undo the first and Perms would match again.
                Dictionary encrypt = *as_dict(*stored);
                c.change(encrypt);
                // The ID is left empty, as AES-256 does not use it to derive the key.
                auto opened = open_security_handler(encrypt, {}, password);
                ASSERT_TRUE(opened) << handler << " " << c.label << ": " << opened.error();
                EXPECT_EQ(opened->perms_match, c.match) << handler << " " << c.label << " " << password;
            }
        }
    }
}

// Opens without a password, so it also checks that the file needs none. If the open fails, the
// empty list makes the caller's comparison fail too.
std::vector<std::string> texts_of(const Bytes& file) {
    auto doc = open(file);
    EXPECT_TRUE(doc) << doc.error();
    return doc ? texts(*doc) : std::vector<std::string>{};
}

// Also false when the file does not open, so a false result means little alone; the callers open
// the same bytes separately.
bool has_encrypt(const Bytes& file) {
    auto doc = open(file);
    return doc && get(doc->trailer, "Encrypt");
}

// Split and merge write decrypted objects and no Encrypt.
TEST(SecurityHandler, SplitAndMergeWriteDecryptedFiles) {
    const Twin plain = plain_twin();
    for (const std::string handler : kHandlers) {
        auto doc = open(fixture(handler + "_pw.pdf"), "userpw");
        ASSERT_TRUE(doc) << handler;
        // Page numbers are one-based and inclusive: 2 to 2 is the second page, found at texts[1]
        // in the twin.
        auto split = extract_pages(*doc, 2, 2);
        ASSERT_TRUE(split) << handler;
        EXPECT_FALSE(has_encrypt(*split)) << handler;
        auto one = open(*split);
        ASSERT_TRUE(one) << handler << ": " << one.error();
        EXPECT_EQ(texts(*one), std::vector<std::string>{plain.texts[1]}) << handler;

        std::vector<Document> docs;
        // The document is moved away here, so the split above has to come first.
        docs.push_back(std::move(*doc));
        docs.push_back(*open(fixture(handler + "_empty.pdf")));
        auto merged = merge_documents(docs);
        ASSERT_TRUE(merged) << handler;
        EXPECT_FALSE(has_encrypt(merged->bytes)) << handler;
        // Merged pages follow the order of docs: both pages of the first file, then both of the
        // second.
        const std::vector<std::string> both{plain.texts[0], plain.texts[1], plain.texts[0], plain.texts[1]};
        EXPECT_EQ(texts_of(merged->bytes), both) << handler;
    }
}

// Objects written with a non-zero generation decrypt under a key of that
// generation, whether reached by reference or by walking the object numbers
// (as merge and encrypt do).
TEST(SecurityHandler, ObjectKeysUseTheGenerationTheObjectWasWrittenWith) {
    const std::vector<std::string> expected{"Secret page one", "Page two of generation one"};
    auto doc = open(fixture("rc4_128_generations.pdf"));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(texts(*doc), expected);
    EXPECT_EQ(doc->title, "Generation Two Title");

    std::vector<Document> docs;
    docs.push_back(std::move(*doc));
    auto merged = merge_documents(docs);
    ASSERT_TRUE(merged);
    EXPECT_EQ(texts_of(merged->bytes), expected);

    const Bytes random = seed(5);
    // Uses the same document again after the merge, so merge_documents must leave its inputs
    // usable.
    auto encrypted = encrypt_document(docs.front(), {"pw", "", true, true, true, random});
    ASSERT_TRUE(encrypted);
    auto reopened = open(*encrypted, "pw");
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(texts(*reopened), expected);
    EXPECT_EQ(reopened->title, "Generation Two Title");
}

TEST(Encrypt, OutputOpensWithEitherPasswordOnly) {
    auto doc = open(fixture("plain.pdf"));
    ASSERT_TRUE(doc);
    const Bytes random = seed(1);
    auto encrypted = encrypt_document(*doc, {"开放", "owner", true, false, true, random});
    ASSERT_TRUE(encrypted) << encrypted.error();
    EXPECT_EQ(open(*encrypted).error(), "需要密码");
    EXPECT_EQ(open(*encrypted, "open").error(), "密码错误");
    for (const std::string password : {"开放", "owner"}) {
        auto reopened = open(*encrypted, password);
        ASSERT_TRUE(reopened) << password << ": " << reopened.error();
        expect_twin(*reopened, "encrypted / " + password);
        // With AES-256 the file key encrypts each string and stream directly; deriving a key per
        // object belongs to the RC4 and AES-128 handlers.
        EXPECT_FALSE(reopened->security->per_object_keys);
    }
    // Nothing of the text is left in the clear.
    const std::string bytes(encrypted->begin(), encrypted->end());
    EXPECT_EQ(bytes.find("Secret Title"), std::string::npos);
}

TEST(Encrypt, DifferentRandomBytesGiveDifferentFilesAndTooFewAreRefused) {
    auto doc = open(fixture("plain.pdf"));
    ASSERT_TRUE(doc);
    // The two files differ in these bytes alone; password, permissions and source are the same.
    const Bytes a = seed(1), b = seed(2);
    const auto first = encrypt_document(*doc, {"pw", "", true, true, true, a});
    const auto second = encrypt_document(*doc, {"pw", "", true, true, true, b});
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // One byte short of the 32 that seed gives. Too little randomness must be an error, not be
    // padded out.
    const Bytes few(31, 1);
    EXPECT_EQ(encrypt_document(*doc, {"pw", "", true, true, true, few}).error(), "随机数不足");
}

TEST(Encrypt, EncryptedInputIsReencryptedUnderTheNewPassword) {
    for (const std::string handler : kHandlers) {
        auto doc = open(fixture(handler + "_pw.pdf"), "ownerpw");
        ASSERT_TRUE(doc);
        const Bytes random = seed(9);
        // The source was opened with its old owner password. Matching the twin under "new" shows
        // that the contents were decrypted before being encrypted again, with no layer of the old
        // handler left.
        auto encrypted = encrypt_document(*doc, {"new", "", true, true, true, random});
        ASSERT_TRUE(encrypted) << handler;
        auto reopened = open(*encrypted, "new");
        ASSERT_TRUE(reopened) << handler << ": " << reopened.error();
        expect_twin(*reopened, handler + " re-encrypted");
    }
}

// Returns what the command writes to standard output; callers add "2>&1" to get the error messages
// as well. The exit status is dropped, and a pipe that cannot be opened gives an empty string, so
// callers judge by the text.
std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Other readers accept the output: qpdf checks it, pdfinfo names the handler.
TEST(Encrypt, OtherReadersOpenTheOutput) {
    // Missing tools fail the test instead of skipping it.
    ASSERT_EQ(std::system("command -v qpdf >/dev/null && command -v pdfinfo >/dev/null"), 0)
        << "qpdf and pdfinfo are needed (scripts/install-deps.sh)";
    auto doc = open(fixture("plain.pdf"));
    ASSERT_TRUE(doc);
    const Bytes random = seed(3);
    // All three permissions are refused, which pdfinfo must report as "print:no copy:no
    // change:no". Both passwords contain a space, hence the quotes in the shell commands below.
    auto encrypted = encrypt_document(*doc, {"user pw", "owner pw", false, false, false, random});
    ASSERT_TRUE(encrypted);
    // The process id keeps test processes that run at the same time from writing to one file.
    const auto path = std::filesystem::temp_directory_path() / ("zoror_encrypt_" + std::to_string(getpid()) + ".pdf");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before qpdf reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(encrypted->data()),
                                                static_cast<std::streamsize>(encrypted->size()));
    const std::string check = run("qpdf --password='user pw' --check '" + path.string() + "' 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    const std::string info = run("pdfinfo -upw 'user pw' '" + path.string() + "' 2>&1");
    EXPECT_NE(info.find("algorithm:AES-256"), std::string::npos) << info;
    EXPECT_NE(info.find("print:no copy:no change:no"), std::string::npos) << info;
    // The title is an encrypted string, so seeing it here shows that another reader derives the
    // same key and decrypts with it.
    EXPECT_NE(info.find("Secret Title"), std::string::npos) << info;
    const std::string owner = run("qpdf --password='owner pw' --show-encryption '" + path.string() + "' 2>&1");
    EXPECT_NE(owner.find("Supplied password is owner password"), std::string::npos) << owner;
    std::filesystem::remove(path);
}

// Without an owner password, the open password is the owner's only while
// nothing is restricted: otherwise anyone who can read the file could lift
// its restrictions.
TEST(Encrypt, RestrictionsWithoutOwnerPasswordCannotBeLifted) {
    ASSERT_EQ(std::system("command -v qpdf >/dev/null"), 0) << "qpdf is needed (scripts/install-deps.sh)";
    struct Case {
        bool print, copy, modify;
        const char* qpdf_says;
    };
    // The first row allows everything, so "pw" counts as the owner's password. The others each
    // withhold one permission, and that alone must reduce "pw" to a user password.
    const Case cases[] = {
        {true, true, true, "Supplied password is owner password"},
        {false, true, true, "Supplied password is user password"},
        {true, false, true, "Supplied password is user password"},
        {true, true, false, "Supplied password is user password"},
    };
    auto doc = open(fixture("plain.pdf"));
    ASSERT_TRUE(doc);
    for (const Case& c : cases) {
        const Bytes random = seed(4);
        auto encrypted = encrypt_document(*doc, {"pw", "", c.print, c.copy, c.modify, random});
        ASSERT_TRUE(encrypted);
        // Whatever qpdf calls it, "pw" must still open the file here.
        ASSERT_TRUE(open(*encrypted, "pw"));
        const auto path = std::filesystem::temp_directory_path() / ("zoror_owner_" + std::to_string(getpid()) + ".pdf");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(encrypted->data()),
                                                    static_cast<std::streamsize>(encrypted->size()));
        const std::string shown = run("qpdf --password=pw --show-encryption '" + path.string() + "' 2>&1");
        // Removed before the check, so a failed expectation leaves nothing behind and the next
        // round can use the same name.
        std::filesystem::remove(path);
        // The flags print as digits in the order print, copy, modify: a failure in the second row
        // begins with 011.
        EXPECT_NE(shown.find(c.qpdf_says), std::string::npos) << c.print << c.copy << c.modify << ": " << shown;
    }
}

}  // namespace
}  // namespace zoror
