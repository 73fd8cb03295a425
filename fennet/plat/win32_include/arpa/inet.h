// Byte order and address conversions for portable library files built for Windows.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
