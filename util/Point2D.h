#pragma once

// A point of the plane; a default-constructed point is the origin.
struct Point2D
{
    double x;
    double y;

    Point2D() : x(0.0), y(0.0) {}
    Point2D(double xValue, double yValue) : x(xValue), y(yValue) {}
};
