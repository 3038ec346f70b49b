#include "report/json_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace zarvel {
namespace {

// Each number is the shortest text that reads back to it, whatever the
// library would write: whole numbers without a point, an exponent where it
// is shorter, a sample as its float's text; what JSON has no number for is null.
TEST(JsonText, WritesEachNumberAsItsShortestText) {
    const struct {
        Json value;
        std::string_view text;
    } cases[] = {
        {Json(0.0), "0"},
        {Json(10.0), "10"},
        {Json(25.0), "25"},
        {Json(0.001), "0.001"},
        {Json(0.0001), "1e-04"},
        {Json(0.00045), "0.00045"},
        {Json(1e20), "1e+20"},
        {Json(-2.5), "-2.5"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(JsonSample(0.000954326f)), "0.000954326"},
        {Json(JsonSample(0.0123f)), "0.0123"},
        {Json(static_cast<double>(0.0123f)), "0.012299999594688416"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Json(std::numeric_limits<double>::infinity()), "null"},
        {Json(42), "42"},
        {Json(-7LL), "-7"},
        {Json(18446744073709551615ULL), "18446744073709551615"},
        {Json(true), "true"},
        {Json(nullptr), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonText(c.value), c.text);
}

// Keys stay in the order they were set, a key set again keeps its place,
// and text goes through JsonString: its bad bytes as \ufffd, control
// characters as \u00XX, the rest as it is.
TEST(JsonText, KeepsTheKeysOrderAndWritesTextAsJsonString) {
    Json json = Json::object();
    json["z"] = 1;
    json["a"] = Json::array({1.5, "x", nullptr, Json::object()});
    json["m"] = "caf\xC3\xA9 \"q\" \\ \n \xFF";
    json["z"] = Json{{"inner", false}};
    EXPECT_EQ(JsonText(json),
              "{\"z\":{\"inner\":false},\"a\":[1.5,\"x\",null,{}],"
              "\"m\":\"caf\xC3\xA9 \\\"q\\\" \\\\ \\u000a \\ufffd\"}");
    EXPECT_EQ(JsonText(Json::array()), "[]");
    EXPECT_EQ(JsonText(Json::object({{"b\xFF", 1}})), "{\"b\\ufffd\":1}");
}

}  // namespace
}  // namespace zarvel
