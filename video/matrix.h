// 4x4 row-vector matrices in the Direct3D convention (a point is a row vector,
// p' = p * M), with the few constructors the renderer needs.
#pragma once

#include <array>

namespace cv::video {

struct Matrix4 {
  std::array<std::array<float, 4>, 4> m{};
  friend bool operator==(const Matrix4&, const Matrix4&) = default;
};

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 1;
};

inline Matrix4 MatrixIdentity() {
  Matrix4 r;
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
  return r;
}

inline Matrix4 MatrixScaling(float sx, float sy, float sz) {
  Matrix4 r = MatrixIdentity();
  r.m[0][0] = sx;
  r.m[1][1] = sy;
  r.m[2][2] = sz;
  return r;
}

inline Matrix4 MatrixTranslation(float tx, float ty, float tz) {
  Matrix4 r = MatrixIdentity();
  r.m[3][0] = tx;
  r.m[3][1] = ty;
  r.m[3][2] = tz;
  return r;
}

// a then b.
inline Matrix4 MatrixMultiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// Left-handed off-centre orthographic projection onto [-1, 1] x [-1, 1] x [0, 1].
inline Matrix4 MatrixOrthoOffCenterLH(float left, float right, float bottom, float top, float zn, float zf) {
  Matrix4 r = MatrixIdentity();
  r.m[0][0] = 2 / (right - left);
  r.m[1][1] = 2 / (top - bottom);
  r.m[2][2] = 1 / (zf - zn);
  r.m[3][0] = (left + right) / (left - right);
  r.m[3][1] = (top + bottom) / (bottom - top);
  r.m[3][2] = zn / (zn - zf);
  return r;
}

inline Vec4 TransformPoint(const Vec4& p, const Matrix4& t) {
  return {p.x * t.m[0][0] + p.y * t.m[1][0] + p.z * t.m[2][0] + p.w * t.m[3][0],
          p.x * t.m[0][1] + p.y * t.m[1][1] + p.z * t.m[2][1] + p.w * t.m[3][1],
          p.x * t.m[0][2] + p.y * t.m[1][2] + p.z * t.m[2][2] + p.w * t.m[3][2],
          p.x * t.m[0][3] + p.y * t.m[1][3] + p.z * t.m[2][3] + p.w * t.m[3][3]};
}

}  // namespace cv::video
