// Turns the manual page's source (doc/zn.8.md) into roff. The source is plain text:
//   % TITLE SECTION        the title line
//   # HEADING              a section; ## HEADING a subsection
//   four-space indent      a literal line
//   @usage OBJECT          the object's usage text, as "zn OBJECT help" prints it
//   anything else          paragraph text; blank lines separate paragraphs
//
//   zn_mkman SOURCE ZN_BINARY > zn.8
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Text made safe for roff: backslashes doubled, a leading dot or quote escaped.
std::string roff_escape(const std::string &line) {
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == '\xc2' && i + 1 < line.size() && line[i + 1] == '\xa0') {
            out += "\\~"; // a no-break space in UTF-8
            i++;
        } else if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

// What "zn OBJECT help" writes on standard error (the usage texts go there).
bool usage_of(const std::string &zn, const std::string &object, std::string &text) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(fds[1], 2);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (object == "help")
            execl(zn.c_str(), "zn", "help", (char *)nullptr);
        else
            execl(zn.c_str(), "zn", object.c_str(), "help", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = read(fds[0], buf.data(), buf.size())) > 0)
        text.append(buf.data(), (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 127 && !text.empty();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: zn_mkman SOURCE ZN_BINARY\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "zn_mkman: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string zn = argv[2];
    std::string line;
    bool literal = false, in_paragraph = false;
    auto end_literal = [&] {
        if (literal)
            std::cout << ".fi\n";
        literal = false;
    };
    while (std::getline(in, line)) {
        if (line.rfind("% ", 0) == 0) {
            std::cout << ".TH " << line.substr(2) << "\n";
        } else if (line.rfind("## ", 0) == 0) {
            end_literal();
            std::cout << ".SS " << roff_escape(line.substr(3)) << "\n";
            in_paragraph = false;
        } else if (line.rfind("# ", 0) == 0) {
            end_literal();
            std::cout << ".SH " << roff_escape(line.substr(2)) << "\n";
            in_paragraph = false;
        } else if (line.rfind("@usage ", 0) == 0) {
            end_literal();
            std::string text;
            if (!usage_of(zn, line.substr(7), text)) {
                std::cerr << "zn_mkman: no usage text for " << line.substr(7) << "\n";
                return 1;
            }
            std::cout << ".PP\n.nf\n";
            size_t start = 0;
            while (start < text.size()) {
                size_t nl = text.find('\n', start);
                if (nl == std::string::npos)
                    nl = text.size();
                std::cout << roff_escape(text.substr(start, nl - start)) << "\n";
                start = nl + 1;
            }
            std::cout << ".fi\n";
            in_paragraph = false;
        } else if (line.rfind("    ", 0) == 0) {
            if (!literal)
                std::cout << ".PP\n.nf\n";
            literal = true;
            std::cout << roff_escape(line.substr(4)) << "\n";
        } else if (line.empty()) {
            end_literal();
            in_paragraph = false;
        } else {
            end_literal();
            if (!in_paragraph)
                std::cout << ".PP\n";
            in_paragraph = true;
            std::cout << roff_escape(line) << "\n";
        }
    }
    end_literal();
    return 0;
}
