// The beta switch: a "beta.dat" in the base folder, asked through the file service once it runs.

#include <gtest/gtest.h>

#include <fstream>

#include "vlib/error.h"
#include "vlib/support/file_service_host.h"

namespace {

TEST(BetaInstall, UnknownBeforeTheFileServiceRunsThenRemembered) {
    EXPECT_FALSE(VLib::IsBetaInstall()) << "not initialised: no, and asked again later";
    testutil::FileServiceHost host;
    std::ofstream(host.Base() / "beta.dat") << "1";
    EXPECT_TRUE(VLib::IsBetaInstall());
    std::filesystem::remove(host.Base() / "beta.dat");
    EXPECT_TRUE(VLib::IsBetaInstall()) << "the first real answer is kept";
}

}  // namespace
