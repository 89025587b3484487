#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The limits a run is judged by (--limit NAME=VALUE, repeatable): each is data, a name and a bound, and
// the verdict is the sum of them (Verdict.h).
enum class LimitName
{
    Dropped,    // dropped answers, at most: a share of the requests ("0.5%") or a count ("3")
    P99,        // the answer time's 99th percentile, at most ("40ms", "0.2s")
    Max,        // the longest answer time, at most
    Rate,       // received answers per second over the run, at least ("25")
    Share,      // the rate's share of the wire limit, at least ("0.95" or "95%")
    Outages,    // times the port went away, at most ("0")
    Outage,     // seconds the port was gone in all, at most ("2s", "500ms")
    LineErrors, // receive errors the driver counted, all kinds, at most
    OutOfStep,  // requests that went out with bytes of an earlier answer waiting, at most
};

// One limit. The bound is in the unit its figure is measured in: percent for a dropped share, a count,
// milliseconds for p99 and max, answers per second, a share from 0 to 1, seconds for outage.
struct Limit
{
    LimitName name = LimitName::Dropped;
    double bound = 0;
    bool percent = false; // dropped given as a share of the requests ("0.5%")
    std::string text;     // as it was given ("dropped=0.5%")
};

// The name as written on the command line ("p99", "lineErrors").
const char* limitNameText(LimitName name);
// Whether the limit's figure may not exceed its bound (false: it may not fall below it).
bool isUpperBound(LimitName name);

class Limits
{
public:
    // Takes one NAME=VALUE. False, with error naming the limit and its accepted forms, when the name or
    // the value does not read, or the name was given before (nothing is added then).
    bool add(const std::string& text, std::string& error);

    const std::vector<Limit>& list() const { return limits; }
    bool empty() const { return limits.empty(); }
    std::size_t size() const { return limits.size(); }
    // The limit of that name; null when none was given.
    const Limit* find(LimitName name) const;

    // Every name with its accepted forms, for the help and the usage errors:
    // "dropped=0.5% or dropped=3, p99=40ms, ...".
    static std::string formsText();

private:
    std::vector<Limit> limits;
};
