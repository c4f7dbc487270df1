#pragma once
// Static file-system helpers: make a directory path, delete, list, test and rename files, and
// the system's reason for a failed call in the words a report shows it.
#include <string>

#include "vrxFileInfo.h"

class vrxFileSystem {
public:
    // 0 when the directory exists or every missing level was created (a level that appears
    // meanwhile counts as created); 1 on failure or for a path that is too long, with errno
    // telling why (ENAMETOOLONG for the length).
    static int MakeDirectoryPath(const char* path, unsigned int permissions = 0777);
    // Makes a read-only file owner-writable and deletes it; always 0.
    static int DeleteFile(const char* path);
    // Appends every regular file of directory whose name matches pattern ("*" and "?"; a
    // missing name or extension is "*") to list. With fullPath, each path is directory + name.
    // 1 when list is null or the directory does not exist, else 0.
    static int FindFiles(const char* directory, const char* pattern, vrxFileInfoList* list, bool fullPath);
    // access(2) test: mode 0 exists, 2 writable, 4 readable, 6 both.
    static bool FileExists(const char* path, int mode = 0);
    // Renames oldPath to newPath; fails (non-zero) when newPath exists. 0 on success.
    static int RenameFile(const char* oldPath, const char* newPath);
    // Gives a closed busy file its final name: an empty file under the final name is deleted
    // first; a busy file with data is renamed, never over a file that holds data (a refused
    // rename is reported as MESS_LOG_FILE_RENAME_FAILURE); an empty or missing busy file is
    // deleted. True when the busy file was renamed.
    static bool MoveBusyFile(const char* busyPath, const char* finalPath);
    // True when path names an existing directory; trailing separators are tolerated.
    static bool IsDirectory(const char* path);

    // The system's text for an errno value ("Permission denied"); "unknown reason" for 0.
    static std::string ErrorText(int errorNumber);
    // "path (reason)": the path of a failed call with the system's reason for errorNumber, as
    // the reports of a folder that cannot be made or a file that cannot be opened show them.
    static std::string PathWithReason(const char* path, int errorNumber);
};
