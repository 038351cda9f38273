#include <gtest/gtest.h>

#include "orvan/core/errors.h"
#include "orvan/lib/utils.h"

using orvan::lib::hex_to_qcolor;
using orvan::lib::qcolor_to_hex;

TEST(HexColour, RoundTripAndRefusals) {
    EXPECT_EQ(qcolor_to_hex(QColor(1, 171, 255, 10)), "#01abff");
    EXPECT_EQ(qcolor_to_hex(QColor(0, 0, 0)), "#000000");
    const QColor c = hex_to_qcolor("#01ABff");
    EXPECT_EQ(c, QColor(1, 171, 255));
    EXPECT_EQ(c.alpha(), 255);
    for (const char* bad : {"", "#", "01abff", "#01abf", "#01abfff", "#01abfg", "#-1abff", "red"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(hex_to_qcolor(bad), orvan::ValueError);
    }
}
