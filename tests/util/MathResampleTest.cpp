#include "util/Math.h"
#include "util/MathInternal.h"
#include "tests/support/LogCapture.h"

#include <wx/string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();

ArrayOfDoubles axis(const std::vector<double>& points)
{
    ArrayOfDoubles result;
    for (double p : points)
        result.Add(p);
    return result;
}

std::string header(int newYCount, int newXCount)
{
    return "Math::resample2D()\nnewY.GetCount() = " + std::to_string(newYCount) +
           "\nnewX.GetCount() = " + std::to_string(newXCount) + "\n";
}

std::string rowLine(int k)
{
    return "Math::resample2D() - idx : " + std::to_string(k);
}

// Equal as doubles, with NaN equal to NaN.
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

struct ResampleCase
{
    const char* name;
    std::vector<double> oldX, oldY, newX, newY;
    std::vector<double> table; // the old table
    bool result;
    std::vector<double> expected; // the whole caller's array afterwards (its first positions)
    std::vector<std::string> log;
};

// The case's name in test output (and in ctest's list), not a dump of its bytes.
void PrintTo(const ResampleCase& c, std::ostream* os)
{
    *os << c.name;
}

// 0 10 / 20 30 on the axes (0, 10) and (0, 10).
const std::vector<double> kSquare = {0, 10, 20, 30};
const std::vector<double> kAxis = {0, 10};

const ResampleCase kCases[] = {
    {"centre", kAxis, kAxis, {5}, {5}, kSquare, true, {15, 10, 20, 30}, {header(1, 1), rowLine(1)}},
    // Outside the old X range: the first column (0 and 20), interpolated along Y.
    {"x beyond", kAxis, kAxis, {20}, {5}, kSquare, true, {10, 10, 20, 30}, {header(1, 1), rowLine(1)}},
    {"x before", kAxis, kAxis, {-5}, {5}, kSquare, true, {10, 10, 20, 30}, {header(1, 1), rowLine(1)}},
    // Outside the old Y range: the first row.
    {"y beyond", kAxis, kAxis, {5}, {20}, kSquare, true, {5, 10, 20, 30}, {header(1, 1), rowLine(1)}},
    {"y nan", kAxis, kAxis, {5}, {kNaN}, kSquare, true, {5, 10, 20, 30}, {header(1, 1), rowLine(1)}},
    {"both outside", kAxis, kAxis, {-1}, {11}, kSquare, true, {0, 10, 20, 30}, {header(1, 1), rowLine(1)}},
    {"identity",
     kAxis,
     {0, 5, 10},
     kAxis,
     {0, 5, 10},
     {1, 2, 3, 4, 5, 6},
     true,
     {1, 2, 3, 4, 5, 6},
     {header(3, 2), rowLine(2), rowLine(4), rowLine(6)}},
    {"finer x",
     kAxis,
     kAxis,
     {0, 2.5, 5, 10},
     kAxis,
     {0, 10, 20, 30, -777, -777, -777, -777, -777},
     true,
     {0, 2.5, 5, 10, 20, 22.5, 25, 30, -777},
     {header(2, 4), rowLine(4), rowLine(8)}},
    // Fewer new points than old: positions past the new table keep what they held.
    {"coarser",
     {0, 5, 10},
     kAxis,
     {2.5},
     {7.5},
     {0, 5, 10, 20, 25, 30},
     true,
     {17.5, 5, 10, 20, 25, 30},
     {header(1, 1), rowLine(1)}},
    {"empty new y", kAxis, kAxis, {5}, {}, kSquare, true, kSquare, {header(0, 1)}},
    {"empty new x", kAxis, kAxis, {}, {1, 2}, kSquare, true, kSquare, {header(2, 0), rowLine(0), rowLine(0)}},
    // A one-point old X axis: every new X point takes that column, interpolated along Y.
    {"one-point x", {3}, kAxis, {-1, 3, 8}, {5}, {7, 9, -777}, true, {8, 8, 8}, {header(1, 3), rowLine(3)}},
    {"one-point both",
     {3},
     {4},
     {3, 0},
     {4, 9},
     {6, -777, -777, -777},
     true,
     {6, 6, 6, 6},
     {header(2, 2), rowLine(2), rowLine(4)}},
    // A zero-width step onto a NaN fails; the first value is already written, the rest untouched.
    {"nan fails",
     kAxis,
     kAxis,
     kAxis,
     kAxis,
     {0, kNaN, 20, 30, -777},
     false,
     {0, kNaN, 20, 30, -777},
     {header(2, 2), "Math::resample2D() - !res - idx : 1"}},
    // The second row's zero-width step meets the NaN: the first row stays written and logged.
    {"nan fails later",
     kAxis,
     kAxis,
     {5, 7.5},
     kAxis,
     {1, 2, kNaN, 4, -777},
     false,
     {1.5, 1.75, kNaN, 4, -777},
     {header(2, 2), rowLine(2), "Math::resample2D() - !res - idx : 2"}},
    // Interpolated normally, a NaN corner gives NaN and no failure.
    {"nan interpolated",
     kAxis,
     kAxis,
     {5},
     {5},
     {0, kNaN, 20, 30},
     true,
     {kNaN, kNaN, 20, 30},
     {header(1, 1), rowLine(1)}},
    // Descending old X: the scan finds nothing, so column 0 is used along Y.
    {"descending x", {10, 0}, kAxis, {5}, {5}, kSquare, true, {10, 10, 20, 30}, {header(1, 1), rowLine(1)}},
    // An old axis without points: nothing to interpolate from.
    {"empty old x", {}, kAxis, {5}, {5}, kSquare, false, kSquare, {"Math::resample2D() - empty old axis"}},
    {"empty old y", kAxis, {}, {5}, {}, kSquare, false, kSquare, {"Math::resample2D() - empty old axis"}},
};

class Resample : public ::testing::TestWithParam<ResampleCase>
{
};

TEST_P(Resample, GivesTableResultAndLog)
{
    const ResampleCase& c = GetParam();
    for (MathInternal::AxisSearch search :
         {MathInternal::AxisSearch::Automatic, MathInternal::AxisSearch::LinearScan})
    {
        std::vector<double> table = c.table;
        LogCapture log;
        bool result;
        if (search == MathInternal::AxisSearch::Automatic)
            result = Math::resample2D(axis(c.oldX), axis(c.oldY), axis(c.newX), axis(c.newY), table.data());
        else
            result = MathInternal::resample2D(axis(c.oldX), axis(c.oldY), axis(c.newX), axis(c.newY),
                                              table.data(), search);
        EXPECT_EQ(result, c.result);
        ASSERT_GE(table.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(same(table[i], c.expected[i])) << "position " << i << ": " << table[i];
        EXPECT_EQ(log.messages, c.log);
    }
}

INSTANTIATE_TEST_SUITE_P(Math, Resample, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ResampleCase>& info)
                         {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(ResampleIdentity, LargerTableComesBackBitForBit)
{
    std::vector<double> xs, ys, table;
    for (int i = 0; i < 7; ++i)
        xs.push_back(i * 1.7 - 3);
    for (int j = 0; j < 5; ++j)
        ys.push_back(j * j * 0.3);
    for (int k = 0; k < 35; ++k)
        table.push_back(std::sin(k) * 100);
    const std::vector<double> original = table;
    wxLogNull quiet;
    EXPECT_TRUE(Math::resample2D(axis(xs), axis(ys), axis(xs), axis(ys), table.data()));
    EXPECT_EQ(0, std::memcmp(table.data(), original.data(), table.size() * sizeof(double)));
}

// Runs both ways of locating points on copies of one table; they must agree bit for bit.
void expectPathsAgree(const std::vector<double>& oldX, const std::vector<double>& oldY,
                      const std::vector<double>& newX, const std::vector<double>& newY,
                      const std::vector<double>& table, const std::string& what)
{
    const size_t size = std::max(oldX.size() * oldY.size(), newX.size() * newY.size());
    std::vector<double> automatic(table), linear(table);
    automatic.resize(size, -777.0);
    linear.resize(size, -777.0);
    const ArrayOfDoubles ox = axis(oldX), oy = axis(oldY), nx = axis(newX), ny = axis(newY);
    wxLogNull quiet;
    const bool a =
        MathInternal::resample2D(ox, oy, nx, ny, automatic.data(), MathInternal::AxisSearch::Automatic);
    const bool l =
        MathInternal::resample2D(ox, oy, nx, ny, linear.data(), MathInternal::AxisSearch::LinearScan);
    EXPECT_EQ(a, l) << what;
    EXPECT_EQ(0, std::memcmp(automatic.data(), linear.data(), size * sizeof(double))) << what;
}

// New points for an old axis: every old point, points between them, points outside, repeats.
std::vector<double> probesFor(const std::vector<double>& old, std::mt19937& rng)
{
    std::vector<double> probes(old);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double lo = old.front(), hi = old.back();
    for (int i = 0; i < 20; ++i)
        probes.push_back(lo + (hi - lo) * unit(rng));
    probes.push_back(lo - 1.0);
    probes.push_back(hi + 1.0);
    probes.push_back(std::nextafter(lo, -1e300));
    probes.push_back(std::nextafter(hi, 1e300));
    std::sort(probes.begin(), probes.end());
    return probes;
}

TEST(ResamplePaths, AgreeOnRandomAscendingAxes)
{
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> count(1, 12);
    std::uniform_real_distribution<double> step(0.001, 5.0), start(-50.0, 50.0), value(-1e3, 1e3);
    for (int round = 0; round < 300; ++round)
    {
        std::vector<double> oldX, oldY, table;
        double x = start(rng), y = start(rng);
        for (int i = count(rng); i > 0; --i, x += step(rng))
            oldX.push_back(x);
        for (int j = count(rng); j > 0; --j, y += step(rng))
            oldY.push_back(y);
        // Distinct values per cell, so a wrong index shows in the result.
        for (size_t k = 0; k < oldX.size() * oldY.size(); ++k)
            table.push_back(value(rng));
        expectPathsAgree(oldX, oldY, probesFor(oldX, rng), probesFor(oldY, rng), table,
                         "round " + std::to_string(round));
    }
}

TEST(ResamplePaths, AgreeOnEdgeAxes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> finite = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Non-finite cells tell apart coordinates that finite ones cannot (a zero-width step against a
    // step of one cell's value onto itself).
    const std::vector<double> special = {inf, kNaN, 3, -inf, 5, kNaN, 7, 8, inf};
    struct Case
    {
        const char* name;
        std::vector<double> oldX, newX;
    };
    const Case cases[] = {
        // A new point of -0.0 on the point 0.0: the scan gives back the new point, sign and all.
        {"signed zero", {0.0, 1.0, 2.0}, {-0.0, 0.0, 1.0, 2.0}},
        {"signed zero at end", {-1.0, 0.0}, {-0.0, -0.5, -1.0}},
        {"signed zero first", {-0.0, 1.0, 2.0}, {0.0, -0.0, 0.5}},
        {"one point", {4.0}, {4.0, 3.0, 5.0, kNaN}},
        {"nan probes", {0.0, 1.0, 2.0}, {kNaN, 1.0, kNaN}},
        {"infinite points", {-inf, 0.0, inf}, {-inf, -1.0, 0.0, 1.0, inf, kNaN}},
        // Not strictly ascending: the automatic path must fall back to the scan.
        {"repeated point", {0.0, 1.0, 1.0}, {0.5, 1.0, 1.5, 0.0}},
        {"descending", {2.0, 1.0, 0.0}, {0.0, 0.5, 1.0, 2.0, 3.0}},
        {"unsorted", {1.0, 0.0, 2.0}, {0.0, 0.5, 1.0, 1.5, 2.0}},
        {"nan in axis", {0.0, kNaN, 2.0}, {0.0, 1.0, 2.0}},
        {"nan first", {kNaN, 1.0, 2.0}, {1.0, 1.5, 2.0}},
    };
    for (const Case& c : cases)
        for (const std::vector<double>* table : {&finite, &special})
        {
            expectPathsAgree(c.oldX, {0.0, 1.0, 2.0}, c.newX, {0.0, 0.5, 2.0, 5.0}, *table, c.name);
            expectPathsAgree({0.0, 1.0, 2.0}, c.oldX, {0.0, 0.5, 2.0, 5.0}, c.newX, *table, c.name);
        }
}

TEST(RotatePoint, Table)
{
    struct Case
    {
        double angle;
        double x;
        double y;
    };
    const Case cases[] = {{0, 110, 200},
                          {90, 100, 190},
                          {180, 90, 200},
                          {270, 100, 210},
                          {360, 110, 200},
                          {-90, 100, 210},
                          {45, 100 + 10 / std::sqrt(2.0), 200 - 10 / std::sqrt(2.0)}};
    for (const Case& c : cases)
    {
        const Point2D p = Math::rotatePoint(c.angle, 10, 100, 200);
        EXPECT_NEAR(p.x, c.x, 1e-9) << c.angle;
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.angle;
    }
    // Angle 0 is exact, not merely near.
    const Point2D zero = Math::rotatePoint(0, 10, 100, 200);
    EXPECT_EQ(zero.x, 110.0);
    EXPECT_EQ(zero.y, 200.0);
    // The degree factor is the class's own 0.01745329252, not pi/180: the two differ visibly at a
    // large radius.
    const Point2D far = Math::rotatePoint(180, 1e12, 0, 0);
    // The sine taken at run time, as rotatePoint takes it: mingw's sine is not correctly rounded near pi
    // (the x87 instruction), so a value the compiler folded differs from it in the last bits on Windows.
    volatile double degreeFactor = 0.01745329252;
    EXPECT_EQ(far.y, -std::sin(180 * degreeFactor) * 1e12);
    EXPECT_NE(far.y, -std::sin(M_PI) * 1e12);
}

} // namespace
