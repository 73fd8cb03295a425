/*
 * Hands the command line to cv::RunApplication and returns its result as the exit status.
 */
#include "client/application.h"

int main(int argc, char** argv) { return cv::RunApplication(argc, argv); }
