// The files the build puts beside the program, read as the program reads them
// from its working directory (the program folder, when started by scripts/start).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/app_config.h"

namespace {

TEST(ProgramFolder, HoldsThePictureOfIdleVideoWindows) {
  GError* error = nullptr;
  GdkPixbuf* logo = gdk_pixbuf_new_from_file(CV_PROGRAM_FOLDER "/logo_bg.bmp", &error);
  ASSERT_NE(logo, nullptr) << (error != nullptr ? error->message : "");
  // The proportions of a grid cell, so that the stretched lens stays round.
  EXPECT_NEAR(static_cast<double>(gdk_pixbuf_get_width(logo)) / gdk_pixbuf_get_height(logo), 1680.0 / 990, 0.01);
  // A drawing, not a blank: the lens's ring is lighter than the ground.
  const auto brightness = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(logo) + y * gdk_pixbuf_get_rowstride(logo) +
                      x * gdk_pixbuf_get_n_channels(logo);
    return p[0] + p[1] + p[2];
  };
  const int w = gdk_pixbuf_get_width(logo), h = gdk_pixbuf_get_height(logo);
  EXPECT_GT(brightness(w / 2, h * 46 / 100 - h * 22 / 100), brightness(2, 2) + 150);
  g_object_unref(logo);
}

TEST(ProgramFolder, NamesTheProductAndSetsTheDebugSwitches) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(CV_PROGRAM_FOLDER);
  const CAppConfig config;
  std::filesystem::current_path(before);
  EXPECT_EQ(config.ProductNameUtf8, "Corvaneview");
  EXPECT_EQ(config.NeedDebug, 1);
  EXPECT_EQ(config.NeedLogFile, 1);
}

}  // namespace
