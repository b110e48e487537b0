// Signature files fetched beside data files: a host-installed verifier decides, a missing
// signature ends the load with its own status, and catalog verification never reports success
// without a verifier.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vlib/cataloglist.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/singleton.h"
#include "vlib/support/file_service_host.h"

namespace {

using VLib::FileIOClass;

// Accepts a file whose signature is its content reversed (a stand-in for a real key check).
struct ReverseVerifier : VLib::SignatureVerifier {
    // Counts each call, then accepts only a signature as long as the data that equals the data
    // reversed. For example, "abc" with "cba" passes, while "abc" with "abc" fails.
    bool Verify(const VLib::String&, const void* data, std::size_t size, const void* signature,
                std::size_t signatureSize) override {
        ++calls;
        if (!signature || signatureSize != size) return false;
        const std::string d(static_cast<const char*>(data), size);
        return std::string(d.rbegin(), d.rend()) == std::string(static_cast<const char*>(signature), signatureSize);
    }
    int calls = 0;
};

struct VerifierScope {
    // The installed verifier is removed again at scope end, so later tests run without one.
    explicit VerifierScope(VLib::SignatureVerifier* v) { FileIOClass::GetInstance().SetSignatureVerifier(v); }
    ~VerifierScope() { FileIOClass::GetInstance().SetSignatureVerifier(nullptr); }
};

std::uint32_t LoadSigned(const char* name, std::string* content = nullptr) {
    // SetSignatureCheck(1) makes the load fetch and check the matching ".sig" file. The content
    // reads as empty when no data is handed out.
    VLib::FileIORequest request{VLib::LoadFile(name).SetSignatureCheck(1)};
    VLib::FileData result;
    const std::uint32_t status = request.WaitForResult(&result);
    if (content) *content = result.Data ? std::string(static_cast<const char*>(result.Data), result.Size) : "";
    return status;
}

TEST(Signatures, LoadsAreCheckedByTheInstalledVerifier) {
    testutil::FileServiceHost host;
    ReverseVerifier verifier;
    VerifierScope scope(&verifier);
    std::ofstream(host.Base() / "good.txt") << "abc";
    std::ofstream(host.Base() / "good.txt.sig") << "cba";
    std::ofstream(host.Base() / "bad.txt") << "abc";
    std::ofstream(host.Base() / "bad.txt.sig") << "abc";
    std::ofstream(host.Base() / "unsigned.txt") << "abc";
    std::string content;
    EXPECT_EQ(LoadSigned("good.txt", &content), VLib::FERR_OK);
    EXPECT_EQ(content, "abc");
    EXPECT_EQ(LoadSigned("bad.txt", &content), VLib::FERR_SIGNATURE);
    EXPECT_EQ(content, "") << "a file that failed its check hands out no data";
    EXPECT_EQ(LoadSigned("unsigned.txt", &content), VLib::FERR_SIGNATUREFILE)
        << "a missing signature file is never a success";
    // Only good.txt and bad.txt reach the verifier. unsigned.txt stops at its missing ".sig"
    // before any check.
    EXPECT_EQ(verifier.calls, 2);
}

TEST(Signatures, CatalogVerificationUsesTheSigCatalogs) {
    testutil::FileServiceHost host;
    VLib::Singleton<VLib::CatalogList>::CreateInstance();
    const std::string sum(32, 'e');
    auto write = [&](const std::string& base, const std::string& index, const std::string& data) {
        std::ofstream(host.Base() / (base + ".cat"), std::ios::binary) << index;
        std::ofstream(host.Base() / (base + ".dat"), std::ios::binary) << data;
    };
    write("game", "one.txt 3 1 " + sum + "\ntwo.txt 3 1 " + sum + "\n", "abcxyz");
    // The signature data "cbaxyz" reverses "abc" but repeats "xyz" as it is. Under
    // ReverseVerifier, one.txt therefore verifies and two.txt does not.
    write("game_sig", "one.txt.sig 3 1 " + sum + "\ntwo.txt.sig 3 1 " + sum + "\n", "cbaxyz");
    VLib::CatalogList& list = *VLib::Singleton<VLib::CatalogList>::GetInstance();
    testutil::ThreadSafeCapture capture;
    // Adding "game" also brings in "game_sig", giving two catalogs, and no
    // missing-signature-catalog warning is logged.
    ASSERT_TRUE(list.AddNewCatalog("game", false, "", false, false));
    EXPECT_FALSE(capture.Contains("without a corresponding signature catalog"));
    ASSERT_EQ(list.GetCatalogs().size(), 2u);
    list.ImportCatalogs();

    // With no verifier installed, the check returns false and logs why, before looking at any
    // file.
    EXPECT_FALSE(list.VerifyCatalogSignatures("")) << "nothing can be verified without a verifier";
    EXPECT_TRUE(capture.Contains("Catalog signature verification not possible: no signature verifier installed"));

    ReverseVerifier verifier;
    VerifierScope scope(&verifier);
    capture.Reset();
    EXPECT_FALSE(list.VerifyCatalogSignatures("")) << "two.txt is signed wrongly";
    EXPECT_TRUE(
        capture.Contains("Number of files to check: 2, number of available signature files: 2 (total files "
                         "in catalogs: 4)"));
    EXPECT_TRUE(capture.Contains("    Signature verification failed for file: two.txt"));
    EXPECT_TRUE(capture.Contains("Catalog signature verification finished: 1 successful, 1 failed"));
    capture.Reset();
    // With the filter "one", only one.txt is checked, so the wrongly signed two.txt no longer
    // makes the result false.
    EXPECT_TRUE(list.VerifyCatalogSignatures("one"));
    EXPECT_TRUE(capture.Contains("Catalog signature verification finished: 1 successful, 0 failed"));
    // Destroys the catalog list this test created, so no instance outlives it.
    VLib::Singleton<VLib::CatalogList>::DestroyInstance();
}

}  // namespace
