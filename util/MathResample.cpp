// Table resampling (locating new points on the old axes, bilinear interpolation) and point rotation.
#include "util/Math.h"
#include "services/Logger.h"
#include "util/MathInternal.h"
#include "util/Point3D.h"

#include <cmath>
#include <cstddef>
#include <vector>

Point2D Math::rotatePoint(double angle, double radius, double centreX, double centreY)
{
    // The class's own degree factor, kept rather than the full-precision pi/180.
    const double radians = angle * 0.01745329252;
    return Point2D(std::cos(radians) * radius + centreX, centreY - std::sin(radians) * radius);
}

namespace
{
// Writes the value at query.x between the two end points into query.y. Fails, leaving query.y as it
// was, for a query outside the end points or for a zero-width step whose two values differ.
bool interpolateLinear(const Point2D& p1, const Point2D& p2, Point2D& query)
{
    const double x = query.x;
    if (p1.x < p2.x && (x < p1.x || x > p2.x))
        return false;
    if (p1.x > p2.x && (x > p1.x || x < p2.x))
        return false;
    if (p1.x == p2.x)
    {
        if (p1.y == p2.y)
        {
            query.y = p1.y;
            return true;
        }
        return false;
    }
    query.y = p1.y + (x - p1.x) * ((p2.y - p1.y) / (p2.x - p1.x));
    return true;
}

// a and b on the lower Y line, c and d on the upper one; a and c at the lower X, b and d at the upper.
// query.z is written only when all three steps succeed.
bool interpolateBilinear(const Point3D& a, const Point3D& b, const Point3D& c, const Point3D& d,
                         Point3D& query)
{
    Point2D lower(query.x, 0.0);
    if (!interpolateLinear(Point2D(a.x, a.z), Point2D(b.x, b.z), lower))
        return false;
    Point2D upper(query.x, 0.0);
    if (!interpolateLinear(Point2D(c.x, c.z), Point2D(d.x, d.z), upper))
        return false;
    Point2D across(query.y, 0.0);
    if (!interpolateLinear(Point2D(a.y, lower.y), Point2D(c.y, upper.y), across))
        return false;
    query.z = across.y;
    return true;
}

// The point at or below value: its index, and value itself when a point equals it. Index 0 and 0.0
// for a value outside the axis or NaN.
double findLowerIndex(double value, const ArrayOfDoubles& axis, uint32_t& index)
{
    const size_t n = axis.GetCount();
    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (axis[i] == value)
        {
            index = static_cast<uint32_t>(i);
            return value;
        }
        if (value >= axis[i] && axis[i + 1] > value)
        {
            index = static_cast<uint32_t>(i);
            return axis[i];
        }
    }
    if (n > 0 && axis[n - 1] == value)
    {
        index = static_cast<uint32_t>(n - 1);
        return value;
    }
    index = 0;
    return 0.0;
}

// The point at or above value, found by the same scan; index 0 and 0.0 for a value outside the axis,
// NaN, or any value on an axis of one point.
double findUpperIndex(double value, const ArrayOfDoubles& axis, uint32_t& index)
{
    const size_t n = axis.GetCount();
    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (axis[i] == value)
        {
            index = static_cast<uint32_t>(i);
            return value;
        }
        if (value > axis[i] && axis[i + 1] >= value)
        {
            index = static_cast<uint32_t>(i + 1);
            return axis[i + 1];
        }
    }
    index = 0;
    return 0.0;
}

// An old axis prepared for repeated look-ups. On a strictly ascending axis (no NaN, no repeated
// point) a binary search reaches the same index and coordinate as the scans above; for any other
// order the scans are used as they are.
class AxisFinder
{
public:
    AxisFinder(const ArrayOfDoubles& axisPoints, MathInternal::AxisSearch search) : axis(axisPoints)
    {
        if (search == MathInternal::AxisSearch::LinearScan)
            return;
        const size_t n = axis.GetCount();
        points.reserve(n);
        // A NaN or a repeated point fails the comparison, and the axis keeps the scan.
        bool ascending = true;
        for (size_t i = 0; i < n && ascending; ++i)
        {
            if (i > 0 && !(axis[i - 1] < axis[i]))
                ascending = false;
            points.push_back(axis[i]);
        }
        if (!ascending)
            points.clear();
    }

    double lower(double value, uint32_t& index) const
    {
        if (points.empty())
            return findLowerIndex(value, axis, index);
        const size_t n = points.size();
        // Outside the range or NaN: the scan finds nothing.
        if (!(value >= points[0] && value <= points[n - 1]))
        {
            index = 0;
            return 0.0;
        }
        // The last point not above value; on a point the scan gives back value itself (which keeps
        // the sign of a zero), between points the point.
        size_t lo = 0, hi = n; // points[lo] <= value < points[hi], hi == n standing for beyond the end
        while (hi - lo > 1)
        {
            const size_t mid = lo + (hi - lo) / 2;
            if (points[mid] <= value)
                lo = mid;
            else
                hi = mid;
        }
        index = static_cast<uint32_t>(lo);
        return points[lo] == value ? value : points[lo];
    }

    double upper(double value, uint32_t& index) const
    {
        if (points.empty())
            return findUpperIndex(value, axis, index);
        const size_t n = points.size();
        // The scan has no step for a single point and finds nothing outside the range or for NaN.
        if (n < 2 || !(value >= points[0] && value <= points[n - 1]))
        {
            index = 0;
            return 0.0;
        }
        // Only the first point matches by equality; any later point is reached from the step below
        // it, which gives the point's own coordinate.
        if (points[0] == value)
        {
            index = 0;
            return value;
        }
        size_t lo = 0, hi = n - 1; // points[lo] < value <= points[hi]
        while (hi - lo > 1)
        {
            const size_t mid = lo + (hi - lo) / 2;
            if (points[mid] < value)
                lo = mid;
            else
                hi = mid;
        }
        index = static_cast<uint32_t>(hi);
        return points[hi];
    }

private:
    const ArrayOfDoubles& axis;
    // A contiguous copy of a strictly ascending axis; empty when the scan is to be used.
    std::vector<double> points;
};
} // namespace

bool Math::resample2D(const ArrayOfDoubles& oldX, const ArrayOfDoubles& oldY, const ArrayOfDoubles& newX,
                      const ArrayOfDoubles& newY, double* table)
{
    return MathInternal::resample2D(oldX, oldY, newX, newY, table, MathInternal::AxisSearch::Automatic);
}

bool MathInternal::resample2D(const ArrayOfDoubles& oldX, const ArrayOfDoubles& oldY,
                              const ArrayOfDoubles& newX, const ArrayOfDoubles& newY, double* table,
                              AxisSearch search)
{
    const size_t oldXCount = oldX.GetCount();
    const size_t oldYCount = oldY.GetCount();
    // Every corner read needs a point on each old axis; without one there is nothing to interpolate.
    if (oldXCount == 0 || oldYCount == 0)
    {
        Logger::log(wxT("Math::resample2D() - empty old axis"));
        return false;
    }

    // Corners are read from this copy while table is overwritten; the vector releases it on every path.
    const std::vector<double> workingCopy(table, table + oldXCount * oldYCount);

    Logger::log(wxT("Math::resample2D()\nnewY.GetCount() = %d\nnewX.GetCount() = %d\n"),
                static_cast<int>(newY.GetCount()), static_cast<int>(newX.GetCount()));

    const AxisFinder xFinder(oldX, search);
    const AxisFinder yFinder(oldY, search);
    const size_t newXCount = newX.GetCount();
    const size_t newYCount = newY.GetCount();

    // Every row looks up the same new X points: find their columns once, not once per row.
    struct Column
    {
        double xLo, xHi;
        uint32_t iLo, iHi;
    };
    std::vector<Column> columns(newYCount == 0 ? 0 : newXCount);
    for (size_t column = 0; column < columns.size(); ++column)
    {
        Column& found = columns[column];
        found.xLo = xFinder.lower(newX[column], found.iLo);
        found.xHi = xFinder.upper(newX[column], found.iHi);
    }

    size_t k = 0;
    for (size_t row = 0; row < newYCount; ++row)
    {
        const double v = newY[row];
        uint32_t jLo = 0, jHi = 0;
        const double yLo = yFinder.lower(v, jLo);
        const double yHi = yFinder.upper(v, jHi);
        for (size_t column = 0; column < newXCount; ++column)
        {
            const double u = newX[column];
            const Column& x = columns[column];
            const Point3D a(x.xLo, yLo, workingCopy[jLo * oldXCount + x.iLo]);
            const Point3D b(x.xHi, yLo, workingCopy[jLo * oldXCount + x.iHi]);
            const Point3D c(x.xLo, yHi, workingCopy[jHi * oldXCount + x.iLo]);
            const Point3D d(x.xHi, yHi, workingCopy[jHi * oldXCount + x.iHi]);
            Point3D query(u, v, 0.0);
            if (!interpolateBilinear(a, b, c, d, query))
            {
                Logger::log(wxT("Math::resample2D() - !res - idx : %d"), static_cast<int>(k));
                return false;
            }
            table[k] = query.z;
            ++k;
        }
        Logger::log(wxT("Math::resample2D() - idx : %d"), static_cast<int>(k));
    }
    return true;
}
