#pragma once

// A point of a two-dimensional table: z is the table's value at (x, y).
struct Point3D
{
    double x;
    double y;
    double z;

    Point3D() : x(0.0), y(0.0), z(0.0) {}
    Point3D(double xValue, double yValue, double zValue) : x(xValue), y(yValue), z(zValue) {}
};
