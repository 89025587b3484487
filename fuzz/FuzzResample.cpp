// Fuzzes Math::resample2D with small axes and tables of any order and values (empty, one point,
// unsorted, repeated points, NaN, infinities) against a plain reference that follows the algorithm
// step by step with the linear finders. Tables and results must agree bit for bit (any NaN equals any
// NaN), and nothing may be touched beyond the larger of the two tables.
#include "util/Math.h"
#include "util/MathInternal.h"

#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

void check(bool condition)
{
    if (!condition)
        abort();
}

// ---- The reference: the linear finders and the interpolation, as plainly as they can be written.

struct P2
{
    double x, y;
};
struct P3
{
    double x, y, z;
};

double lowerRef(double v, const std::vector<double>& a, size_t& index)
{
    const size_t n = a.size();
    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (a[i] == v)
        {
            index = i;
            return v;
        }
        if (v >= a[i] && a[i + 1] > v)
        {
            index = i;
            return a[i];
        }
    }
    if (a[n - 1] == v)
    {
        index = n - 1;
        return v;
    }
    index = 0;
    return 0.0;
}

double upperRef(double v, const std::vector<double>& a, size_t& index)
{
    const size_t n = a.size();
    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (a[i] == v)
        {
            index = i;
            return v;
        }
        if (v > a[i] && a[i + 1] >= v)
        {
            index = i + 1;
            return a[i + 1];
        }
    }
    index = 0;
    return 0.0;
}

bool linearRef(P2 p1, P2 p2, P2& q)
{
    if (p1.x < p2.x && (q.x < p1.x || q.x > p2.x))
        return false;
    if (p1.x > p2.x && (q.x > p1.x || q.x < p2.x))
        return false;
    if (p1.x == p2.x)
    {
        if (p1.y == p2.y)
        {
            q.y = p1.y;
            return true;
        }
        return false;
    }
    q.y = p1.y + (q.x - p1.x) * ((p2.y - p1.y) / (p2.x - p1.x));
    return true;
}

bool bilinearRef(P3 a, P3 b, P3 c, P3 d, P3& q)
{
    P2 r1 = {q.x, 0.0};
    if (!linearRef({a.x, a.z}, {b.x, b.z}, r1))
        return false;
    P2 r2 = {q.x, 0.0};
    if (!linearRef({c.x, c.z}, {d.x, d.z}, r2))
        return false;
    P2 r = {q.y, 0.0};
    if (!linearRef({a.y, r1.y}, {c.y, r2.y}, r))
        return false;
    q.z = r.y;
    return true;
}

bool resampleRef(const std::vector<double>& oldX, const std::vector<double>& oldY,
                 const std::vector<double>& newX, const std::vector<double>& newY, double* table)
{
    // Our choice for an old axis without points: false, table unchanged.
    if (oldX.empty() || oldY.empty())
        return false;
    const std::vector<double> copy(table, table + oldX.size() * oldY.size());
    size_t k = 0;
    for (double v : newY)
    {
        size_t jLo, jHi;
        const double yLo = lowerRef(v, oldY, jLo);
        const double yHi = upperRef(v, oldY, jHi);
        for (double u : newX)
        {
            size_t iLo, iHi;
            const double xLo = lowerRef(u, oldX, iLo);
            const double xHi = upperRef(u, oldX, iHi);
            const size_t w = oldX.size();
            P3 q = {u, v, 0.0};
            if (!bilinearRef({xLo, yLo, copy[jLo * w + iLo]}, {xHi, yLo, copy[jLo * w + iHi]},
                             {xLo, yHi, copy[jHi * w + iLo]}, {xHi, yHi, copy[jHi * w + iHi]}, q))
                return false;
            table[k++] = q.z;
        }
    }
    return true;
}

// ---- Input decoding.

class Input
{
public:
    Input(const uint8_t* data, size_t size) : p(data), end(data + size) {}
    uint8_t byte() { return p < end ? *p++ : 0; }
    // Mostly values from a small set, so that points coincide; sometimes any bit pattern.
    double value()
    {
        static const double palette[] = {0.0,
                                         -0.0,
                                         1.0,
                                         -1.0,
                                         0.5,
                                         2.0,
                                         3.0,
                                         10.0,
                                         -10.0,
                                         1e-300,
                                         1e300,
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
        const uint8_t b = byte();
        const size_t n = sizeof(palette) / sizeof(palette[0]);
        if (b < 0xF0)
            return b % 2 == 0 ? palette[(b / 2) % n] : static_cast<double>(b / 2) - 30.0;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::vector<double> axis(size_t count, bool ascending)
    {
        std::vector<double> a;
        for (size_t i = 0; i < count; ++i)
            a.push_back(value());
        if (ascending)
        {
            // Strictly ascending, so the binary search is taken; NaN points dropped.
            a.erase(std::remove_if(a.begin(), a.end(), [](double d) { return std::isnan(d); }), a.end());
            std::sort(a.begin(), a.end());
            a.erase(std::unique(a.begin(), a.end()), a.end());
        }
        return a;
    }

private:
    const uint8_t* p;
    const uint8_t* end;
};

ArrayOfDoubles toArray(const std::vector<double>& v)
{
    ArrayOfDoubles a;
    for (double d : v)
        a.Add(d);
    return a;
}

bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void compare(const std::vector<double>& got, const std::vector<double>& expected)
{
    check(got.size() == expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        check(same(got[i], expected[i]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer initializer;
    // One log line per row: needless work here.
    wxLog::EnableLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const uint8_t shape = in.byte();
    const uint8_t counts = in.byte();
    const uint8_t newCounts = in.byte();
    // Old axes 0 to 7 points, new axes 0 to 15; bits of shape ask for ascending axes.
    const std::vector<double> oldX = in.axis(counts & 7, shape & 1);
    const std::vector<double> oldY = in.axis((counts >> 3) & 7, shape & 2);
    const std::vector<double> newX = in.axis(newCounts & 15, shape & 4);
    const std::vector<double> newY = in.axis(newCounts >> 4, shape & 8);

    // Exactly the larger of the two tables, so any write or read beyond it is caught.
    const size_t size2 = std::max(oldX.size() * oldY.size(), newX.size() * newY.size());
    std::vector<double> original(size2);
    for (double& d : original)
        d = in.value();

    std::vector<double> expected(original);
    const bool expectedResult = resampleRef(oldX, oldY, newX, newY, expected.data());

    const ArrayOfDoubles ox = toArray(oldX), oy = toArray(oldY), nx = toArray(newX), ny = toArray(newY);
    std::vector<double> got(original);
    check(Math::resample2D(ox, oy, nx, ny, got.data()) == expectedResult);
    compare(got, expected);

    std::vector<double> linear(original);
    check(MathInternal::resample2D(ox, oy, nx, ny, linear.data(), MathInternal::AxisSearch::LinearScan) ==
          expectedResult);
    compare(linear, expected);
    return 0;
}
