/*
 * Turns NAME=VALUE texts into limits, by way of one table that ties each name to its spelling and
 * to the forms its usage error shows. Limits::add looks the name up, has readValue convert the
 * value to the unit its figure is measured in, and stores the limit only when everything has read
 * well. Numbers all pass through readNumber, so no bound is negative. The list keeps the order
 * given and holds a name at most once.
 */
#include "app/judge/Limits.h"

#include <cstdlib>

namespace
{
struct LimitForm
{
    LimitName name;
    const char* text;
    const char* forms; // what the usage error says the value takes
};

// A new limit needs an entry here and a case in readValue, besides its cases in Verdict.cpp.
// Without the entry add takes the name for unknown; without the case every value is refused.
const LimitForm limitForms[] = {
    {LimitName::Dropped, "dropped", "a share of the requests with % (0.5%) or a count (3), at most"},
    {LimitName::P99, "p99", "an answer time with ms or s (40ms, 0.2s), at most"},
    {LimitName::Max, "max", "an answer time with ms or s (200ms, 0.2s), at most"},
    {LimitName::Rate, "rate", "answers per second (25), at least"},
    {LimitName::Share, "share", "a share of the wire limit from 0 to 1 or with % (0.95, 95%), at least"},
    {LimitName::Outages, "outages", "a count of port outages (0), at most"},
    {LimitName::Outage, "outage", "the port's time gone in all with ms or s (2s, 500ms), at most"},
    {LimitName::LineErrors, "lineErrors", "a count of line errors (0), at most"},
    {LimitName::OutOfStep, "outOfStep", "a count of requests out of step (0), at most"},
};

const LimitForm* formOf(LimitName name)
{
    for (const LimitForm& form : limitForms)
        if (form.name == name)
            return &form;
    return nullptr;
}

// A plain decimal number: digits with at most one point, nothing else (no sign, exponent, hex, spaces),
// so "1e3" or " 5" reads as the mistake it is. The largest accepted is 1e12.
bool readNumber(const std::string& text, double& value)
{
    bool digit = false;
    bool point = false;
    for (const char c : text)
    {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    // A digit is required, so an empty text and "." fail, while "5." and ".5" read. The 20
    // characters include the point and leading zeros.
    if (!digit || text.size() > 20)
        return false;
    // A number above the maximum is still written to value, so callers may use it only after true.
    value = std::strtod(text.c_str(), nullptr);
    return value <= 1e12;
}

// A count may have no point at all: "3" reads, "3.0" does not.
bool readCount(const std::string& text, double& value)
{
    return text.find('.') == std::string::npos && readNumber(text, value);
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A time with its unit, in the unit wanted (1000 for ms, 1 for s).
bool readTime(const std::string& text, double perSecond, double& value)
{
    double number = 0;
    // With perSecond 1000, "40ms" gives 40 and "0.2s" gives 200; with 1, "500ms" gives 0.5. A
    // number without a unit is refused. An "ms" text that fails here fails below too, on the "m"
    // left over.
    if (endsWith(text, "ms") && readNumber(text.substr(0, text.size() - 2), number))
    {
        value = number * perSecond / 1000.0;
        return true;
    }
    if (endsWith(text, "s") && readNumber(text.substr(0, text.size() - 1), number))
    {
        value = number * perSecond;
        return true;
    }
    return false;
}

bool readValue(LimitName name, const std::string& text, Limit& limit)
{
    double number = 0;
    switch (name)
    {
    case LimitName::Dropped:
        // The bound stays in percent (0.5% is 0.5), as the dropped figure is computed in percent
        // when this flag is set. A share is scaled to 0 to 1 instead.
        if (endsWith(text, "%"))
        {
            limit.percent = true;
            return readNumber(text.substr(0, text.size() - 1), limit.bound) && limit.bound <= 100;
        }
        return readCount(text, limit.bound);
    case LimitName::P99:
    case LimitName::Max:
        return readTime(text, 1000.0, limit.bound);
    case LimitName::Outage:
        return readTime(text, 1.0, limit.bound);
    case LimitName::Rate:
        return readNumber(text, limit.bound);
    case LimitName::Share:
        if (endsWith(text, "%"))
        {
            // With %, 95 becomes 0.95; without it the number is already the fraction, so "95" is
            // refused as above 1.
            if (!readNumber(text.substr(0, text.size() - 1), number) || number > 100)
                return false;
            limit.bound = number / 100.0;
            return true;
        }
        return readNumber(text, limit.bound) && limit.bound <= 1;
    case LimitName::Outages:
    case LimitName::LineErrors:
    case LimitName::OutOfStep:
        return readCount(text, limit.bound);
    }
    return false;
}
} // namespace

const char* limitNameText(LimitName name)
{
    const LimitForm* form = formOf(name);
    return form != nullptr ? form->text : "";
}

bool isUpperBound(LimitName name)
{
    // Rate and share are floors; a name not listed here counts as a ceiling.
    return name != LimitName::Rate && name != LimitName::Share;
}

std::string Limits::formsText()
{
    return "dropped=0.5% or dropped=3, p99=40ms, max=200ms, rate=25, share=0.95, outages=0, outage=2s, "
           "lineErrors=0, outOfStep=0";
}

const Limit* Limits::find(LimitName name) const
{
    for (const Limit& limit : limits)
        if (limit.name == name)
            return &limit;
    return nullptr;
}

bool Limits::add(const std::string& text, std::string& error)
{
    const std::size_t eq = text.find('=');
    // Without "=" eq is npos and the whole text is the name, so a bare "p99" is recognised and
    // gets the error with its own forms.
    const std::string name = text.substr(0, eq);
    const LimitForm* form = nullptr;
    for (const LimitForm& candidate : limitForms)
        if (name == candidate.text)
            form = &candidate;
    if (form == nullptr)
    {
        error = "option --limit takes NAME=VALUE, one of " + formsText() + "; not \"" + text + "\"";
        return false;
    }
    Limit limit;
    limit.name = form->name;
    limit.text = text;
    // The npos test has to come first: npos + 1 wraps to 0, and the whole text would be read as
    // the value.
    if (eq == std::string::npos || !readValue(form->name, text.substr(eq + 1), limit))
    {
        error =
            std::string("option --limit ") + form->text + " takes " + form->forms + ", not \"" + text + "\"";
        return false;
    }
    // Both find and LimitWatch match limits by name alone, which works only while each name is in
    // the list once.
    if (find(form->name) != nullptr)
    {
        error = std::string("option --limit ") + form->text + " is given twice";
        return false;
    }
    limits.push_back(limit);
    return true;
}
