/* The numeric ids of the resources that windres compiles into corvane.exe, in C so that
   the resource compiler's preprocessor can read them. They are the ids of res/resources.h
   (corvane::res::IDR_MAINFRAME, ...); resource_ids_check.cpp fails to compile when the
   two disagree. The names carry a prefix of their own so that both headers can meet in
   one C++ file. */
#ifndef CORVANE_RES_WIN32_RESOURCE_IDS_H
#define CORVANE_RES_WIN32_RESOURCE_IDS_H

#define CORVANE_IDS_SOCKETS_INIT_FAILED 103
#define CORVANE_IDR_MAINFRAME 128

#endif
