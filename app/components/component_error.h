#pragma once

#include <stdexcept>
#include <string>

// The two kinds of failure the components raise: a general error carrying its
// message, and a failed assertion that names the unit it comes from.  Both are
// exceptions, so a caller can recover; nothing here ever aborts the process.
class EComponentError : public std::runtime_error
{
public:
    explicit EComponentError(const std::string &message) : std::runtime_error(message) {}
};

class EAssertionFailed : public std::logic_error
{
public:
    EAssertionFailed(const std::string &message, const std::string &source, int line = 0)
        : std::logic_error(compose(message, source, line)), message_(message), source_(source), line_(line)
    {
    }

    // The assertion's own text, without the unit it comes from.
    const std::string &message() const { return message_; }
    const std::string &source() const { return source_; }
    int line() const { return line_; }

private:
    static std::string compose(const std::string &message, const std::string &source, int line)
    {
        std::string text = message + " (" + source;
        if (line > 0)
            text += ", line " + std::to_string(line);
        return text + ")";
    }

    std::string message_;
    std::string source_;
    int line_;
};
