/*
 * Runs whole command lines through parse_command_line and compares the outcome as text. A case is
 * one line, which split cuts into the argument vector without the program's name. For an accepted
 * line, describe flattens the parsed values into one string, so a single comparison also catches
 * an option set by mistake; for a refused one the tests look at the outcome's kind and at
 * fragments of its message. Help and version are outcomes of their own, and their cases fix which
 * errors they win over.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_args.h"

using tidelane::CliArgs;
using tidelane::parse_command_line;
using Kind = tidelane::ParseOutcome::Kind;

namespace {

// Knows no quotes, so a case cannot hold an argument that is empty or contains a space. An empty
// line gives an empty vector, which is how the missing command is tested.
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// An absent repo or mode prints as "-", which keeps it apart from one given empty: --repo= yields
// "repo=" with nothing behind it. The job count is added just when it is set, so the other cases
// prove that it stayed unset.
std::string describe(const CliArgs& a) {
    std::ostringstream s;
    s << a.command << " c=" << a.config << " v=" << a.verbose << " d=" << a.dry_run
      << " repo=" << a.repo.value_or("-") << " mode=" << a.mode.value_or("-") << " i=" << a.interval
      << (a.jobs ? " jobs=" + std::to_string(*a.jobs) : std::string());
    return s.str();
}

struct Accepted {
    std::string argv;
    std::string parsed;
};

}  // namespace

TEST(CommandLine, AcceptedForms) {
    // -vcfile.yaml is the flag -v followed by -c with the rest of the word as its value. Long
    // options may be cut to a prefix, down to --m and --i for run. A repeated option keeps its
    // last value. An interval of -5 is taken as the value although it begins with a dash.
    const Accepted cases[] = {
        {"fetch -c x.yaml", "fetch c=x.yaml v=0 d=0 repo=- mode=- i=30"},
        {"push --config x.yaml -v --dry-run --repo core", "push c=x.yaml v=1 d=1 repo=core mode=- i=30"},
        {"status -cfile.yaml", "status c=file.yaml v=0 d=0 repo=- mode=- i=30"},
        {"status -vcfile.yaml", "status c=file.yaml v=1 d=0 repo=- mode=- i=30"},
        {"fetch --config=a.yaml", "fetch c=a.yaml v=0 d=0 repo=- mode=- i=30"},
        {"fetch --conf a.yaml --re=r --dry --verb", "fetch c=a.yaml v=1 d=1 repo=r mode=- i=30"},
        {"fetch -c a.yaml -c b.yaml --repo one --repo two", "fetch c=b.yaml v=0 d=0 repo=two mode=- i=30"},
        {"run --mode push -c a", "run c=a v=0 d=0 repo=- mode=push i=30"},
        {"run -c a --mode fetch --interval -5", "run c=a v=0 d=0 repo=- mode=fetch i=-5"},
        {"run -c a --mo fetch --int=0", "run c=a v=0 d=0 repo=- mode=fetch i=0"},
        {"run -c a --m push --i 5", "run c=a v=0 d=0 repo=- mode=push i=5"},
        {"run -c a --mode fetch --interval +7", "run c=a v=0 d=0 repo=- mode=fetch i=7"},
        {"push -c a --jobs 4", "push c=a v=0 d=0 repo=- mode=- i=30 jobs=4"},
        {"run -c a --mode push --jobs=32", "run c=a v=0 d=0 repo=- mode=push i=30 jobs=32"},
        {"fetch --repo= -c a", "fetch c=a v=0 d=0 repo= mode=- i=30"},
        {"run -c a --mode fetch --dry-run --repo x", "run c=a v=0 d=1 repo=x mode=fetch i=30"},
    };
    for (const auto& c : cases) {
        auto out = parse_command_line(split(c.argv));
        ASSERT_EQ(out.kind, Kind::Run) << c.argv << "\n" << out.text;
        EXPECT_EQ(describe(out.args), c.parsed) << c.argv;
    }
}

TEST(CommandLine, UsageErrorsNameTheProblem) {
    // Position decides the message: in "-c a fetch" the top level takes a for the command, while
    // in "-v fetch -c a" the command is found and -v is left over. For --jobs, 0 and 33 lie just
    // outside 1 to 32. The interval of twenty digits must be refused, not wrapped to some other
    // number.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the following arguments are required: command"},
        {"pull -c a", "invalid choice: 'pull'"},
        {"-c a fetch", "invalid choice: 'a'"},
        {"-v fetch -c a", "unrecognized arguments: -v"},
        {"fetch", "the following arguments are required: -c/--config"},
        {"fetch -c", "argument -c/--config: expected one argument"},
        {"fetch -c a --version", "unrecognized arguments: --version"},
        {"fetch -c a extra", "unrecognized arguments: extra"},
        {"fetch -c a --mode fetch", "unrecognized arguments: --mode fetch"},
        {"fetch -c a --repo -x", "argument --repo: expected one argument"},
        {"fetch -c a --verbose=1", "ignored explicit argument '1'"},
        {"fetch -c a --bogus", "unrecognized arguments: --bogus"},
        {"run -c a", "the following arguments are required: --mode"},
        {"run -c a --mode pull", "argument --mode: invalid choice: 'pull' (choose from 'fetch', 'push')"},
        {"run -c a --mode fetch --interval abc", "argument --interval: invalid int value: 'abc'"},
        {"fetch -c a --jobs 0", "argument --jobs: invalid value: '0' (1부터 32까지의 정수)"},
        {"fetch -c a --jobs 33", "argument --jobs: invalid value: '33'"},
        {"fetch -c a --jobs two", "argument --jobs: invalid value: 'two'"},
        {"status -c a --jobs 2", "unrecognized arguments: --jobs 2"},
        {"run -c a --mode fetch --interval 1.5", "invalid int value: '1.5'"},
        {"run -c a --mode fetch --interval 99999999999999999999", "invalid int value"},
        {"fetch -c a -- b", "unrecognized arguments: b"},
    };
    for (const auto& [argv, message] : cases) {
        auto out = parse_command_line(split(argv));
        ASSERT_EQ(out.kind, Kind::UsageError) << argv;
        EXPECT_NE(out.text.find("usage: tidelane"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find(message), std::string::npos) << argv << "\n" << out.text;
    }
}

TEST(CommandLine, HelpAndVersionEndTheParseWhereTheyStand) {
    // Help and version win over errors that stand before them or would follow: "status --bogus -h"
    // has an unknown option and lacks -c, yet gives the help of status.
    const std::pair<std::string, std::string> cases[] = {
        {"--version", "tidelane 1.0.0\n"},
        {"--vers", "tidelane 1.0.0\n"},
        {"--bogus --version", "tidelane 1.0.0\n"},
        {"--version fetch", "tidelane 1.0.0\n"},
        {"-h", "Git Bundle 기반 폐쇄망 코드 동기화 도구"},
        {"--help fetch", "데몬 모드: 주기적으로 fetch 또는 push 반복 실행"},
        {"fetch -c x --hel", "usage: tidelane fetch [-h] -c CONFIG [-v] [--dry-run] [--repo REPO] [--jobs N] [--full]\n"},
        {"status --bogus -h", "usage: tidelane status"},
        {"run -h", "실행 간격 (분, 기본값: 30)"},
    };
    for (const auto& [argv, text] : cases) {
        auto out = parse_command_line(split(argv));
        EXPECT_TRUE(out.kind == Kind::Help || out.kind == Kind::Version) << argv << "\n" << out.text;
        EXPECT_NE(out.text.find(text), std::string::npos) << argv << "\n" << out.text;
    }
}

TEST(CommandLine, TopLevelHelpListsCommandsInOrderAndCommandHelpHasNoDescription) {
    auto top = parse_command_line({"--help"}).text;
    // A smaller position means an earlier place in the text. The four spaces in the searched words
    // aim at the indented list entries rather than at a bare mention of the word.
    auto at = [&](const char* s) { return top.find(s); };
    EXPECT_LT(at("    fetch"), at("    push"));
    EXPECT_LT(at("    push"), at("    status"));
    EXPECT_LT(at("    status"), at("    run"));
    EXPECT_NE(at("--version"), std::string::npos);

    auto fetch = parse_command_line({"fetch", "-h"}).text;
    EXPECT_EQ(fetch.find("Git Bundle"), std::string::npos);
    for (const char* help : {"설정 파일 경로 (YAML)", "상세 로그 출력", "실제 git 명령 실행 안 함", "특정 repo만 처리"})
        EXPECT_NE(fetch.find(help), std::string::npos) << help;
    EXPECT_NE(parse_command_line({"run", "-h"}).text.find("실행 모드: fetch (Host PC) 또는 push (VDI)"),
              std::string::npos);
}
