#include "bridge/z85.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
    const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes).value(), "HelloWorld");
}

TEST(Z85, SixteenBytesGiveTwentyCharacters) {
    const std::vector<std::uint8_t> zeros(16, 0x00), ones(16, 0xFF);
    EXPECT_EQ(z85_encode(zeros).value(), "00000000000000000000");
    EXPECT_EQ(z85_encode(ones).value(), "%nSc0%nSc0%nSc0%nSc0");
}

TEST(Z85, RefusesLengthsThatAreNotMultiplesOfFour) {
    for (std::size_t size : {1u, 2u, 3u, 5u, 17u}) {
        const std::vector<std::uint8_t> bytes(size, 0x42);
        EXPECT_FALSE(z85_encode(bytes).has_value()) << size;
    }
    EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{}).value(), "");
}

}  // namespace
}  // namespace quillet
