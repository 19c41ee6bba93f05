/*
 * Checks the Prometheus text format in both directions: prometheus_text turns families and samples
 * into text, and read_prometheus_samples turns text back into samples. The escaping test sends
 * values through both, so writer and reader must agree; the other two tests fix the exact output
 * and what the reader skips.
 */
#include "util/prometheus_text.h"

#include <gtest/gtest.h>

namespace {

using tidelane::util::MetricFamily;
using tidelane::util::MetricSample;

const std::vector<MetricFamily> kFamilies = {{"t_a_seconds", "First, with a \\ and\na break.", "gauge"},
                                             {"t_b", "Second.", "gauge"},
                                             {"t_unused", "Never sampled.", "gauge"}};

TEST(PrometheusText, FamiliesComeInTheirOrderWithHelpAndTypeAndEachSampleUnderItsOwn) {
    // The samples come in mixed order to show the grouping: t_a_seconds is written first because
    // its family is first, and its two samples keep their own order. t_other has no family and is
    // left out, and t_unused has no sample, so it gets no header. The large value must keep its
    // .5, which six significant digits would lose.
    const std::vector<MetricSample> samples = {{"t_b", {{"side", "push"}}, 3},
                                               {"t_a_seconds", {{"repo", "app"}, {"side", "fetch"}}, 1.25},
                                               {"t_other", {}, 9},
                                               {"t_a_seconds", {}, 1766000000.5}};
    EXPECT_EQ(tidelane::util::prometheus_text(kFamilies, samples),
              "# HELP t_a_seconds First, with a \\\\ and\\na break.\n"
              "# TYPE t_a_seconds gauge\n"
              "t_a_seconds{repo=\"app\",side=\"fetch\"} 1.25\n"
              "t_a_seconds 1766000000.5\n"
              "# HELP t_b Second.\n"
              "# TYPE t_b gauge\n"
              "t_b{side=\"push\"} 3\n");
}

TEST(PrometheusText, LabelValuesAreEscapedAndReadBackAsTheyWere) {
    struct Case {
        std::string value, written;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\repos\\app", "C:\\\\repos\\\\app"},
        {"two\nlines", "two\\nlines"},
        {"한글 repo, {braces}=", "한글 repo, {braces}="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(tidelane::util::escape_label_value(c.value), c.written);
        // The second label follows the tested value, so a quote or brace that ended the value too
        // early would spoil it as well.
        const std::string text = tidelane::util::prometheus_text(kFamilies, {{"t_b", {{"repo", c.value}, {"side", "x"}}, 2}});
        const auto read = tidelane::util::read_prometheus_samples(text);
        ASSERT_EQ(read.size(), 1U);
        EXPECT_EQ(read[0].name, "t_b");
        EXPECT_EQ(read[0].labels, (std::vector<std::pair<std::string, std::string>>{{"repo", c.value}, {"side", "x"}}));
        EXPECT_EQ(read[0].value, 2);
    }
}

TEST(PrometheusText, ReadingPassesOverWhatIsNoSample) {
    // Skipped are the comment, the empty line, the sample without a name, the one whose quote
    // never closes and the one whose value is no number. The first and last t_b samples with
    // numeric values remain.
    const auto read = tidelane::util::read_prometheus_samples(
        "# HELP t_b x\n\nt_b 1 1700000000000\n{repo=\"a\"} 2\nt_b{repo=\"open 3\nt_b{repo=\"a\"} many\nt_b{a=\"1\",b=\"2\"} -0.5\n");
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0].value, 1);  // the timestamp is dropped
    EXPECT_TRUE(read[0].labels.empty());
    EXPECT_EQ(read[1].value, -0.5);
    EXPECT_EQ(*tidelane::util::label_of(read[1], "b"), "2");
    EXPECT_EQ(tidelane::util::label_of(read[1], "c"), nullptr);
}

}  // namespace
