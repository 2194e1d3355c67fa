/*
 * Renders the declared CLI11 command tree twice: ManPage writes a roff manual and BashCompletion a
 * bash script. Both read only what the tree holds (names, aliases, descriptions, footers, option
 * names, type names, defaults and environment names) and pass over options with no group. The man
 * page recurses through nested commands of any depth via CommandSection, while the completion
 * knows top-level commands, their aliases and one level of nested commands. Every piece of
 * declared text placed in the page goes through Roff first.
 */
#include "tools/orvmsg/Manual.h"

#include "ORVMSG_VAVU.h"

#include <sstream>
#include <vector>

namespace Cli {
namespace {

// Options a person sees: the hidden ones (no group) are the build's own.
std::vector<const CLI::Option*> Visible(const CLI::App& app)
{
    return app.get_options([](const CLI::Option* opt) { return !opt->get_group().empty(); });
}

// The options a command's own section lists: every command takes -h, --help, said once.
std::vector<const CLI::Option*> Listed(const CLI::App& app)
{
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* opt : Visible(app)) {
        // The help option is dropped here only; the top level's own help still appears under
        // OPTIONS, which uses Visible directly.
        if (opt != app.get_help_ptr())
            options.push_back(opt);
    }
    return options;
}

std::string Sentence(std::string text)
{
    // "Send a message" becomes "Send a message."; empty text stays empty, and any other last
    // character, '?' included, gets a period.
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

std::vector<const CLI::App*> Commands(const CLI::App& app)
{
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// Text for roff: backslashes escaped, hyphens as minus signs (so "--to" can be searched and
// copied), a leading period or quote kept from being read as a request.
std::string Roff(const std::string& text)
{
    // "--to" becomes "\-\-to" and "a\b" becomes "a\eb"; only the first character of the whole text
    // is checked for a period or quote.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// "--to N1|N2", "-h,--help", "FILE".
std::string OptionLabel(const CLI::Option* opt)
{
    if (opt->get_positional() && !opt->nonpositional())
        return opt->get_name();
    // get_name(false, true) joins all names with commas; each comma is widened to ", " and the
    // search resumes two places on, past the inserted space.
    std::string label = opt->get_name(false, true);
    for (std::size_t comma = label.find(','); comma != std::string::npos;
         comma = label.find(',', comma + 2))
        label.replace(comma, 1, ", ");
    // Flags, whose maximum type size is 0, get no type name appended.
    if (opt->get_type_size_max() > 0)
        label += " " + opt->get_type_name();
    return label;
}

std::string Synopsis(const CLI::App& sub)
{
    std::string line;
    // Walks up through the parents, prepending each name, so a command dump nested under xls reads
    // "orvmsg xls dump" when the root is named orvmsg.
    for (const CLI::App* p = &sub; p != nullptr; p = p->get_parent())
        line = p->get_name() + (line.empty() ? "" : " " + line);
    bool options = false;
    for (const CLI::Option* opt : Visible(sub)) {
        // Positionals appear in declaration order, required ones bare and optional ones in
        // brackets; any other visible option, help included, only adds the trailing "[options]".
        if (opt->get_positional() && !opt->nonpositional()) {
            const std::string name = opt->get_name();
            line += opt->get_required() ? " " + name : " [" + name + "]";
        } else {
            options = true;
        }
    }
    if (!Commands(sub).empty())
        line += " COMMAND";
    // The order is positionals, then COMMAND, then [options], e.g. "orvmsg play FILE [options]"
    // for a required positional FILE.
    return options ? line + " [options]" : line;
}

// The example line of a command's footer ("Example:\n  orvmsg ...\n\n...").
std::string Example(const CLI::App& sub)
{
    const std::string footer = sub.get_footer();
    const std::string head = "Example:\n  ";
    const std::size_t at = footer.find(head);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + head.size();
    // With no newline after the example, find gives npos and the length covers the rest of the
    // footer.
    return footer.substr(start, footer.find('\n', start) - start);
}

void OptionList(std::ostringstream& out, const std::vector<const CLI::Option*>& options)
{
    for (const CLI::Option* opt : options) {
        out << ".TP\n.B " << Roff(OptionLabel(opt)) << "\n"
            << Roff(Sentence(opt->get_description()));
        if (!opt->get_default_str().empty())
            out << " (default: " << Roff(opt->get_default_str()) << ")";
        if (!opt->get_envname().empty())
            out << " (environment: " << Roff(opt->get_envname()) << ")";
        out << "\n";
    }
}

void CommandSection(std::ostringstream& out, const CLI::App& sub)
{
    out << ".SS \"" << Roff(Synopsis(sub)) << "\"\n";
    out << Roff(Sentence(sub.get_description())) << "\n";
    if (!sub.get_aliases().empty())
        out << "Also called " << Roff(sub.get_aliases().front()) << ".\n";
    OptionList(out, Listed(sub));
    // A footer without the "Example:\n  " head yields no example block; .nf keeps the example's
    // spacing as written.
    if (const std::string example = Example(sub); !example.empty())
        out << ".PP\nExample:\n.RS\n.nf\n" << Roff(example) << "\n.fi\n.RE\n";
    // Nested commands follow their parent's section as further .SS subsections, at any depth.
    for (const CLI::App* nested : Commands(sub))
        CommandSection(out, *nested);
}

// The top-level footer's paragraphs ("Exit codes:\n...") as sections of their own.
void FooterSections(std::ostringstream& out, const std::string& footer)
{
    std::size_t start = 0;
    while (start < footer.size()) {
        // Paragraphs are split at blank lines; the last one runs to the end of the footer.
        std::size_t end = footer.find("\n\n", start);
        if (end == std::string::npos)
            end = footer.size();
        const std::string paragraph = footer.substr(start, end - start);
        const std::size_t newline = paragraph.find('\n');
        // The first line is the title: "Exit codes:" loses its colon, becomes "EXIT STATUS" and is
        // upper-cased by the loop below; the other lines are the body.
        std::string title = paragraph.substr(0, newline);
        if (!title.empty() && title.back() == ':')
            title.pop_back();
        if (title == "Exit codes")
            title = "EXIT STATUS";
        for (char& c : title)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out << ".SH " << Roff(title) << "\n.nf\n";
        // A one-line paragraph gives a heading followed by an empty no-fill block.
        if (newline != std::string::npos)
            out << Roff(paragraph.substr(newline + 1)) << "\n";
        out << ".fi\n";
        // When end is the footer's size, start moves past it and the loop stops.
        start = end + 2;
    }
}

// The words a value completes from: a {a,b} choice list, files or folders.
std::string ValueCompletion(const CLI::Option* opt)
{
    const std::string type = opt->get_type_name();
    const std::size_t open = type.find('{');
    if (open != std::string::npos) {
        // A type name holding "{a,b}" yields "words:a b"; this test comes before the prefix tests,
        // so a choice list wins over DIR or FILE.
        std::string words = type.substr(open + 1, type.find('}', open) - open - 1);
        for (char& c : words)
            c = c == ',' ? ' ' : c;
        return "words:" + words;
    }
    // rfind at position 0 is a prefix test: any type name starting with DIR means folders, and
    // FILE, OUT or PATH mean files.
    if (type.rfind("DIR", 0) == 0)
        return "dirs";
    if (type.rfind("FILE", 0) == 0 || type.rfind("OUT", 0) == 0 || type.rfind("PATH", 0) == 0)
        return "files";
    return "none";
}

// The case arms of one command: its options (and the top level's, which it accepts too),
// what each option's value completes from, and what its positionals complete from.
void CompletionArm(std::ostringstream& out, const CLI::App& app, const CLI::App& sub,
                   const std::string& key)
{
    std::string options;
    std::string values;
    std::string positional = "none";
    std::vector<const CLI::Option*> all = Visible(sub);
    for (const CLI::Option* opt : Visible(app)) {
        // The top level's --json is a command's own given before it: offered with a command
        // only as the command's.
        if (opt->get_lnames() != std::vector<std::string>{"json"})
            all.push_back(opt);
    }
    // Only the first positional decides what positional words complete from; later ones are passed
    // over.
    for (const CLI::Option* opt : all) {
        if (opt->get_positional() && !opt->nonpositional()) {
            if (positional == "none")
                positional = ValueCompletion(opt);
            continue;
        }
        // Each long name of an option that takes a value gets its own case arm on the previous
        // word; short names are only offered, with no value arm.
        for (const std::string& name : opt->get_lnames()) {
            options += " --" + name;
            if (opt->get_type_size_max() > 0)
                values += "            --" + name + ") _orvmsg_value '" + ValueCompletion(opt) +
                          "'; return ;;\n";
        }
        for (const std::string& name : opt->get_snames())
            options += " -" + name;
    }
    // Nested command names are offered, instead of positional values, when the current word does
    // not start with a dash.
    std::string nested;
    for (const CLI::App* n : Commands(sub))
        nested += (nested.empty() ? "" : " ") + n->get_name();
    out << "        \"" << key << "\")\n";
    out << "            case \"$prev\" in\n" << values << "            esac\n";
    // The leading space of the option list is dropped; an empty list stays empty.
    out << "            _orvmsg_rest '" << options.substr(options.empty() ? 0 : 1) << "' '"
        << nested << "' '" << positional << "'; return ;;\n";
}

} // namespace

std::string ManPage(const CLI::App& app)
{
    std::ostringstream out;
    // The date field of .TH is left empty; the version comes from ORVMSG_VERSION_TEXT in the
    // library header.
    out << ".TH ORVMSG 1 \"\" \"orvmsg " << ORVMSG_VERSION_TEXT << "\" \"User Commands\"\n";
    // The NAME line takes the top-level description after its first ": "; without one, npos + 2
    // wraps to 1 and all but the first character is used.
    out << ".SH NAME\norvmsg \\- "
        << Roff(app.get_description().substr(app.get_description().find(": ") + 2)) << "\n";
    out << ".SH SYNOPSIS\n.B orvmsg\n.I COMMAND\n[\\fIoptions\\fR]\n.br\n.B orvmsg\n"
           "\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n.br\n.B orvmsg \\-\\-version\n";
    out << ".SH DESCRIPTION\n"
        << "orvmsg opens a session with the message server through libORVMSG_VAVU.so, runs one "
           "command and closes the session. Commands that print results write them aligned "
           "for people, or with \\fB\\-\\-json\\fR as one JSON document (listen: one object "
           "per line and event), times in ISO 8601 beside the raw 14 digits, statuses and "
           "result codes with their names.\n"
        << ".PP\nDates are given as 14 digits, YYYYMMDDhhmmss, or in ISO 8601 "
           "(2026\\-12\\-13, 2026\\-12\\-13T14:05, 2026\\-12\\-13T14:05:00).\n";
    out << ".SH COMMANDS\n";
    for (const CLI::App* sub : Commands(app))
        CommandSection(out, *sub);
    out << ".SH OPTIONS\n";
    OptionList(out, Visible(app));
    FooterSections(out, app.get_footer());
    out << ".SH SEE ALSO\n.BR orvmsg\\-server (1)\n";
    return out.str();
}

std::string BashCompletion(const CLI::App& app)
{
    std::ostringstream out;
    std::string commands;
    // The top-level word list holds each command's name and every one of its aliases.
    for (const CLI::App* sub : Commands(app)) {
        commands += (commands.empty() ? "" : " ") + sub->get_name();
        for (const std::string& alias : sub->get_aliases())
            commands += " " + alias;
    }
    out << "# bash completion for orvmsg; generated by \"orvmsg --generate-completion bash\".\n"
           "\n"
           "# _orvmsg_value KIND: the value of an option: words:LIST, files, dirs or none.\n"
           "_orvmsg_value() {\n"
           "    case $1 in\n"
           "    words:*) COMPREPLY=($(compgen -W \"${1#words:}\" -- \"$cur\")) ;;\n"
           "    files) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
           "    dirs) COMPREPLY=($(compgen -d -- \"$cur\")) ;;\n"
           "    *) COMPREPLY=() ;;\n"
           "    esac\n"
           "}\n"
           "\n"
           "# _orvmsg_rest OPTIONS COMMANDS POSITIONAL: options after a dash, else the nested\n"
           "# commands, else what the positionals take.\n"
           "_orvmsg_rest() {\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$1\" -- \"$cur\"))\n"
           "    elif [[ -n $2 ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$2\" -- \"$cur\"))\n"
           "    else\n"
           "        _orvmsg_value \"$3\"\n"
           "    fi\n"
           "}\n"
           "\n"
           "_orvmsg() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local command='' i\n"
           "    # The command path so far: the first words that are not options.\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case ${COMP_WORDS[i]} in\n"
           "        -*) ;;\n"
           "        *) case \"${command:+$command }${COMP_WORDS[i]}\" in\n";
    // Each command path gets a key: every name and alias of a top-level command, alone and
    // followed by each nested command's name; nested aliases and deeper levels get none.
    std::vector<std::pair<std::string, const CLI::App*>> keys;
    for (const CLI::App* sub : Commands(app)) {
        std::vector<std::string> names{sub->get_name()};
        for (const std::string& alias : sub->get_aliases())
            names.push_back(alias);
        for (const std::string& name : names) {
            keys.emplace_back(name, sub);
            for (const CLI::App* nested : Commands(*sub))
                keys.emplace_back(name + " " + nested->get_name(), nested);
        }
    }
    // In the generated loop, a word that is not an option extends the command path only when the
    // extended path equals one of these keys, so a value word matching no key leaves it unchanged.
    for (const auto& [key, sub] : keys)
        out << "            \"" << key << "\") command=\"" << key << "\" ;;\n";
    out << "            esac ;;\n"
           "        esac\n"
           "    done\n"
           "    case $command in\n"
           "        '')\n"
           "            case \"$prev\" in\n";
    // With no command yet, the previous word is checked against the top-level options that take a
    // value; otherwise options or command names are offered, and positionals complete from
    // nothing.
    for (const CLI::Option* opt : Visible(app)) {
        if (opt->get_type_size_max() > 0) {
            for (const std::string& name : opt->get_lnames())
                out << "            --" << name << ") _orvmsg_value '" << ValueCompletion(opt)
                    << "'; return ;;\n";
        }
    }
    std::string top;
    for (const CLI::Option* opt : Visible(app)) {
        for (const std::string& name : opt->get_lnames())
            top += (top.empty() ? "--" : " --") + name;
        for (const std::string& name : opt->get_snames())
            top += " -" + name;
    }
    out << "            esac\n"
        << "            _orvmsg_rest '" << top << "' '" << commands << "' none; return ;;\n";
    // One case arm per key, so an alias repeats its command's arm under its own name.
    for (const auto& [key, sub] : keys)
        CompletionArm(out, app, *sub, key);
    out << "    esac\n"
           "}\n"
           "complete -F _orvmsg orvmsg\n";
    return out.str();
}

} // namespace Cli
