/*
 * Turns the argument list into a CliArgs, a help or version text, or a usage error; printing and
 * exiting are left to the caller. parse_command_line works in two phases: top-level options up to
 * the command word, then that command's own options. In both, resolve finds the option an argument
 * means, and apply records it under the option's dest, where args_of picks it up. Bad input is
 * thrown as a Failure and turned into the error text in one place. The same option tables drive
 * parsing, usage lines and help pages.
 */
#include "cli/cli_args.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "config/config.h"

namespace tidelane {
namespace {

constexpr const char* kProg = "tidelane";
// TIDELANE_VERSION has to be a string literal, since it is joined to the text beside it by the
// compiler.
constexpr const char* kVersion = "tidelane " TIDELANE_VERSION;
constexpr const char* kDescription = "Git Bundle 기반 폐쇄망 코드 동기화 도구";

// Only Value takes an argument. Help and Version end the parse as soon as they are applied, so
// later arguments go unchecked.
enum class Action { Flag, Value, Help, Version };

// The tables below fill this by position, so a new field belongs at the end, with a default; in
// the middle it would shift the initialisers.
struct Option {
    std::vector<std::string> names;  // short form first when there is one
    // Key under which apply stores the result and args_of looks it up, so both spellings must
    // agree. "jobs" and "interval" also switch on the number checks in apply.
    std::string dest;
    Action action;
    std::string help;
    std::string metavar = {};
    std::vector<std::string> choices = {};  // empty: any value
    // Tested only after all options are read, which lets "fetch --help" work without --config.
    bool required = false;
};

struct Command {
    std::string word;
    std::string help;
    std::vector<Option> options;
};

const Option kHelpOption{{"-h", "--help"}, "help", Action::Help, "도움말을 보여 주고 끝냅니다"};

std::vector<Option> common_options() {
    return {kHelpOption,
            {{"-c", "--config"}, "config", Action::Value, "설정 파일 경로 (YAML)", "CONFIG", {}, true},
            {{"-v", "--verbose"}, "verbose", Action::Flag, "상세 로그 출력"},
            {{"--dry-run"}, "dry_run", Action::Flag, "실제 git 명령 실행 안 함"},
            {{"--repo"}, "repo", Action::Value, "특정 repo만 처리", "REPO"}};
}

// Built on the first call and never changed afterwards: Match and TopLevel keep pointers into this
// list, which a later change could leave dangling.
const std::vector<Command>& commands() {
    static const std::vector<Command> list = [] {
        std::vector<Command> c{
            {"fetch", "1회 실행: Public Azure DevOps에서 소스 fetch + bundle 생성", common_options()},
            {"push", "1회 실행: Bundle에서 소스 가져와 폐쇄망으로 push", common_options()},
            {"status", "동기화 상태 조회", common_options()},
            {"run", "데몬 모드: 주기적으로 fetch 또는 push 반복 실행", common_options()}};
        // Positions in the list above: fetch, push and run. The indices below and c.back() depend
        // on that order too, so a new command means checking them all.
        for (const std::size_t working : {0, 1, 3})
            c[working].options.push_back(
                {{"--jobs"}, "jobs", Action::Value, "동시에 처리할 repo 수 (1-32, 설정의 jobs 대신)", "N"});
        c[0].options.push_back({{"--full"}, "full", Action::Flag,
                                "변경이 없어도 전체 번들을 새로 만듦 (단방향 링크에서 잃어버린 전송을 대신할 때)"});
        c[2].options.push_back({{"--json"}, "json", Action::Flag, "기록을 JSON으로 출력 (모니터링용)"});
        auto& run = c.back().options;
        run.push_back({{"--mode"}, "mode", Action::Value, "실행 모드: fetch (Host PC) 또는 push (VDI)",
                       "{fetch,push}", {"fetch", "push"}, true});
        run.push_back({{"--interval"}, "interval", Action::Value, "실행 간격 (분, 기본값: 30)", "INTERVAL"});
        return c;
    }();
    return list;
}

// Holds only options that end the parse. A flag or value added here would be stored in a state
// that parse_top_level throws away.
const std::vector<Option>& top_options() {
    static const std::vector<Option> list{
        kHelpOption, {{"--version"}, "version", Action::Version, "버전을 보여 주고 끝냅니다"}};
    return list;
}

std::string joined_names(const Option& o) { return fmt::format("{}", fmt::join(o.names, "/")); }

// The doubled braces are fmt's escape for literal ones, giving "{fetch,push,status,run}".
std::string command_choices() {
    std::vector<std::string> words;
    for (const auto& c : commands()) words.push_back(c.word);
    return fmt::format("{{{}}}", fmt::join(words, ","));
}

// Shows each option by its first name and puts brackets round those that may be left out, as in
// "usage: tidelane status [-h] -c CONFIG [-v] ...".
std::string usage_of(const std::string& prog, const std::vector<Option>& options, bool with_commands) {
    std::string s = "usage: " + prog;
    for (const auto& o : options) {
        std::string item = o.names.front();
        if (o.action == Action::Value) item += fmt::format(" {}", o.metavar);
        s += o.required ? fmt::format(" {}", item) : fmt::format(" [{}]", item);
    }
    if (with_commands) s += fmt::format(" {} ...", command_choices());
    return s + "\n";
}

// One help entry in the two-column layout of the usual generated help pages.
std::string help_row(const std::string& left, const std::string& help) {
    constexpr size_t kColumn = 24;
    std::string row = "  " + left;
    // At least two spaces must separate the columns. "  --mode {fetch,push}" has 21 characters, so
    // 3 spaces fill it to 24; "  -c CONFIG, --config CONFIG" has 28, so its help goes on the next
    // line.
    if (row.size() + 2 <= kColumn) return row + std::string(kColumn - row.size(), ' ') + help + "\n";
    return row + "\n" + std::string(kColumn, ' ') + help + "\n";
}

std::string options_help(const std::vector<Option>& options) {
    std::string s = "options:\n";
    for (const auto& o : options) {
        std::string left;
        for (const auto& n : o.names) {
            if (!left.empty()) left += ", ";
            left += n;
            if (o.action == Action::Value) left += " " + o.metavar;
        }
        s += help_row(left, o.help);
    }
    return s;
}

std::string top_help() {
    std::string s = usage_of(kProg, top_options(), true) + "\n" + kDescription + "\n\n";
    s += "positional arguments:\n  " + command_choices() + "\n";
    for (const auto& c : commands()) s += help_row("  " + c.word, c.help);
    return s + "\n" + options_help(top_options());
}

std::string command_help(const Command& c) {
    return usage_of(std::string(kProg) + " " + c.word, c.options, false) + "\n" + options_help(c.options);
}

// Text that stands where an option's value is expected and is no option itself.
bool looks_negative_number(const std::string& arg) {
    // Accepts "-5", "-1.5" and "-.5", but not "-5." or "-5x".
    static const std::regex number("^-\\d+$|^-\\d*\\.\\d+$");
    return std::regex_match(arg, number);
}

// Thrown to end the parse with a usage error. With an empty message it also serves as the context
// handed down to resolve and apply, so that they report the right usage line and program name.
struct Failure {
    std::string usage;
    std::string prog;
    std::string message;
};

// `option` points into the table passed to resolve, which must outlive the match.
struct Match {
    const Option* option = nullptr;
    // The full name from the table, not the text typed: "--verb" gives "--verbose". A length of 2
    // therefore marks a short option.
    std::string used_name;
    std::optional<std::string> attached;  // value given in the same argument
    // Tells "-v=1", an error for a flag, from "-vc", where the rest is read as more short options.
    bool from_equals = false;
};

// Resolves an argument that starts with "-" to an option: exact name, "--name=value", a unique
// prefix of a long name, or a short name with its value (or further short flags) attached.
// nullopt: not an option of this parser (a negative number or an unknown option).
std::optional<Match> resolve(const std::string& arg, const std::vector<Option>& options,
                             const Failure& context) {
    // Exact names go first, so that a name which also begins a longer one would still be usable.
    for (const auto& o : options)
        for (const auto& n : o.names)
            if (n == arg) return Match{&o, n, std::nullopt, false};

    std::string head = arg;
    std::optional<std::string> value;
    // Splits at the first "=", so "--config=a=b" gives the value "a=b".
    if (auto eq = arg.find('='); eq != std::string::npos) {
        head = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        for (const auto& o : options)
            for (const auto& n : o.names)
                if (n == head) return Match{&o, n, value, true};
    }

    // All candidates are gathered before deciding, so that an ambiguous prefix is refused rather
    // than settled by table order. No two long options of one command share a first letter now, so
    // "--c" is enough for --config; a new option can make such a short form ambiguous.
    std::vector<Match> found;
    if (arg.rfind("--", 0) == 0) {
        for (const auto& o : options)
            for (const auto& n : o.names)
                if (n.rfind("--", 0) == 0 && n.rfind(head, 0) == 0) found.push_back({&o, n, value, value.has_value()});
    } else if (arg.size() > 2) {
        // Takes the tail from the whole argument, not from `head`: "-cdir=x" means -c with the
        // value "dir=x".
        for (const auto& o : options)
            for (const auto& n : o.names)
                if (n.size() == 2 && n == arg.substr(0, 2)) found.push_back({&o, n, arg.substr(2), false});
    }
    if (found.size() > 1) {
        std::vector<std::string> names;
        names.reserve(found.size());
        for (const auto& m : found) names.push_back(m.used_name);
        throw Failure{context.usage, context.prog,
                      fmt::format("ambiguous option: {} could match {}", head, fmt::join(names, ", "))};
    }
    if (found.size() == 1) return found.front();
    return std::nullopt;
}

struct ParseState {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
};

enum class Stop { None, Help, Version };

// Applies one option; returns whether the parse ends here (help, version).
Stop apply(const Match& m, const std::vector<std::string>& argv, size_t& i, const std::vector<Option>& options,
           ParseState& state, const Failure& context) {
    const Option& o = *m.option;
    auto fail = [&](const std::string& message) {
        throw Failure{context.usage, context.prog, fmt::format("argument {}: {}", joined_names(o), message)};
    };
    // Flags, help and version take no value, so "--full=1" fails, and so does "--full=". The check
    // precedes the stop below, which makes "--help=x" an error rather than a help request.
    if (o.action != Action::Value) {
        if (m.attached && (m.from_equals || m.attached->empty()))
            fail(fmt::format("ignored explicit argument '{}'", *m.attached));
        Stop stop = o.action == Action::Help ? Stop::Help : o.action == Action::Version ? Stop::Version : Stop::None;
        if (stop != Stop::None) return stop;
        state.flags.insert(o.dest);
        if (m.attached) {  // "-vcFILE": the characters after a short flag are further short options
            std::string next = "-" + *m.attached;
            auto more = resolve(next, options, context);
            // Only short options may follow in a cluster. "-v-help" becomes "--help", which
            // resolves, but its name is longer than 2 and it is refused.
            if (!more || more->used_name.size() != 2) fail(fmt::format("ignored explicit argument '{}'", *m.attached));
            // Recurses with the same index, so in "-vc FILE" the -c still takes its value from the
            // next argument.
            return apply(*more, argv, i, options, state, context);
        }
        return Stop::None;
    }
    std::string value;
    if (m.attached) {
        value = *m.attached;
    } else {
        const bool has_next = i + 1 < argv.size();
        const std::string& next = has_next ? argv[i + 1] : std::string();
        // An argument with a leading dash counts as a value only if it is "-", a negative number
        // or contains a space. "-c -v" thus fails instead of reading "-v" as a path, while an
        // attached value, as in "-c=-v", skips this test.
        bool is_value = has_next && next != "--" &&
                        (next.empty() || next[0] != '-' || next == "-" || looks_negative_number(next) ||
                         next.find(' ') != std::string::npos);
        if (!is_value) fail("expected one argument");
        value = next;
        // Moves the caller's index too, so its loop does not read the value again as an argument.
        ++i;
    }
    if (!o.choices.empty() && std::find(o.choices.begin(), o.choices.end(), value) == o.choices.end()) {
        std::string list;
        for (const auto& c : o.choices) list += (list.empty() ? "'" : ", '") + c + "'";
        fail(fmt::format("invalid choice: '{}' (choose from {})", value, list));
    }
    if (o.dest == "jobs") {
        static const std::regex count("^\\s*\\+?\\d{1,2}\\s*$");
        // Two digits at most keep stoi from overflowing, so "+8" passes while "0" and "008" are
        // refused. A kMaxJobs above 99 would need a wider pattern.
        if (!std::regex_match(value, count) || std::stoi(value) < 1 || std::stoi(value) > kMaxJobs)
            fail(fmt::format("invalid value: '{}' (1부터 {}까지의 정수)", value, kMaxJobs));
    }
    // The pattern checks the shape and stoll the range, as a long run of digits matches yet may
    // not fit. args_of can then convert the stored text without an exception.
    if (o.dest == "interval") {
        static const std::regex integer("^\\s*[+-]?\\d+\\s*$");
        bool ok = std::regex_match(value, integer);
        if (ok) {
            try {
                (void)std::stoll(value);
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok) fail(fmt::format("invalid int value: '{}'", value));
    }
    // A repeated option overwrites the earlier value, so the last one counts.
    state.values[o.dest] = value;
    return Stop::None;
}

ParseOutcome usage_error(const Failure& f) {
    return {ParseOutcome::Kind::UsageError, {}, f.usage + f.prog + ": error: " + f.message + "\n"};
}

}  // namespace

namespace {

// "--" ends the options (once); true when `arg` was that marker.
bool ends_options(const std::string& arg, bool& options_ended) {
    // Once the options have ended, a second "--" is an ordinary argument.
    if (options_ended || arg != "--") return false;
    options_ended = true;
    return true;
}

// The first phase: top-level options up to the command word. Help and version end it early.
struct TopLevel {
    // Null exactly when `early` is set.
    const Command* command = nullptr;
    std::optional<ParseOutcome> early;
};

// On return with a command, `i` is the index of its word and the caller goes on from the next one.
// Running out of arguments first is an error.
TopLevel parse_top_level(const std::vector<std::string>& argv, size_t& i, std::vector<std::string>& unrecognized,
                         const Failure& top) {
    bool options_ended = false;
    for (; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (ends_options(arg, options_ended)) continue;
        if (!options_ended && arg.size() > 1 && arg[0] == '-' && !looks_negative_number(arg) &&
            arg.find(' ') == std::string::npos) {
            ParseState ignored;
            if (auto m = resolve(arg, top_options(), top)) {
                switch (apply(*m, argv, i, top_options(), ignored, top)) {
                    case Stop::Help: return {nullptr, ParseOutcome{ParseOutcome::Kind::Help, {}, top_help()}};
                    case Stop::Version:
                        return {nullptr, ParseOutcome{ParseOutcome::Kind::Version, {}, std::string(kVersion) + "\n"}};
                    case Stop::None: break;
                }
            } else {
                // An unknown option is kept for later, and its value is not known to belong to it:
                // in "--config a.yaml fetch", "a.yaml" is taken as the command word and refused.
                unrecognized.push_back(arg);
            }
            continue;
        }
        for (const auto& c : commands())
            if (c.word == arg) return {&c, std::nullopt};
        throw Failure{top.usage, kProg,
                      fmt::format("argument command: invalid choice: '{}' (choose from {})", arg,
                                  "'fetch', 'push', 'status', 'run'")};
    }
    throw Failure{top.usage, kProg, "the following arguments are required: command"};
}

// The second phase: the command's own options; true when one of them asked for help.
bool parse_command_options(const std::vector<std::string>& argv, size_t i, const Command& command,
                           ParseState& state, std::vector<std::string>& unrecognized, const Failure& sub) {
    // Counted afresh, so a "--" before the command word does not end the command's own options.
    bool options_ended = false;
    for (; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (ends_options(arg, options_ended)) continue;
        if (!options_ended && arg.size() > 1 && arg[0] == '-') {
            if (auto m = resolve(arg, command.options, sub)) {
                if (apply(*m, argv, i, command.options, state, sub) == Stop::Help) return true;
                continue;
            }
        }
        // Commands take no positional arguments, so plain words land here along with unknown
        // options.
        unrecognized.push_back(arg);
    }
    return false;
}

CliArgs args_of(const Command& command, const ParseState& state) {
    CliArgs args;
    args.command = command.word;
    // at() relies on the required check having passed. A command without a required --config would
    // throw std::out_of_range here, which parse_command_line does not catch.
    args.config = state.values.at("config");
    args.verbose = state.flags.count("verbose") > 0;
    args.dry_run = state.flags.count("dry_run") > 0;
    args.json = state.flags.count("json") > 0;
    args.full = state.flags.count("full") > 0;
    if (auto it = state.values.find("repo"); it != state.values.end()) args.repo = it->second;
    if (auto it = state.values.find("mode"); it != state.values.end()) args.mode = it->second;
    // Without the option, the default of 30 in CliArgs stands.
    if (auto it = state.values.find("interval"); it != state.values.end()) args.interval = std::stoll(it->second);
    if (auto it = state.values.find("jobs"); it != state.values.end()) args.jobs = std::stoi(it->second);
    return args;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& argv) {
    const Failure top{usage_of(kProg, top_options(), true), kProg, ""};
    std::vector<std::string> unrecognized;
    size_t i = 0;
    try {
        const TopLevel top_level = parse_top_level(argv, i, unrecognized, top);
        if (top_level.early) return *top_level.early;
        const Command& command = *top_level.command;

        const std::string prog = std::string(kProg) + " " + command.word;
        const Failure sub{usage_of(prog, command.options, false), prog, ""};
        ParseState state;
        if (parse_command_options(argv, i + 1, command, state, unrecognized, sub))
            return {ParseOutcome::Kind::Help, {}, command_help(command)};

        // Missing options are reported before unknown ones: "fetch --foo" complains about
        // -c/--config first and names "--foo" only once that is given.
        std::vector<std::string> missing;
        for (const auto& o : command.options)
            if (o.required && !state.values.count(o.dest)) missing.push_back(joined_names(o));
        if (!missing.empty())
            throw Failure{sub.usage, prog, fmt::format("the following arguments are required: {}", fmt::join(missing, ", "))};
        if (!unrecognized.empty())
            throw Failure{top.usage, kProg, fmt::format("unrecognized arguments: {}", fmt::join(unrecognized, " "))};
        return {ParseOutcome::Kind::Run, args_of(command, state), ""};
    } catch (const Failure& f) {
        return usage_error(f);
    }
}

}  // namespace tidelane
