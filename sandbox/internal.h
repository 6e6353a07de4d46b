/* Helpers shared by the sandbox's own sources. */
#ifndef VEXA_SANDBOX_INTERNAL_H
#define VEXA_SANDBOX_INTERNAL_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vexa_sandbox.h"

namespace vexa::sandbox::detail {

/* Throws std::runtime_error naming WHAT and errno when OK is false. */
void Check(bool ok, const std::string &what);
[[noreturn]] void Fail(const std::string &what);

bool WriteAll(int fd, const void *data, size_t size);
bool WriteAll(int fd, const std::string &data);
std::string ReadAll(int fd);

/* Host-side file helpers for building the appliance before it is closed in. */
void MakeDirs(const std::string &path, mode_t mode = 0755);
void PutFile(const std::string &path, const std::string &content, mode_t mode = 0644);
bool GetFile(const std::string &path, std::string *content);

/* Kernel parts the holder builds the appliance from, made from the host side. */
struct Loop {
    int number = -1;
    int fd = -1;
    dev_t dev = 0;
};
/* Attaches FILE to a free loop device that detaches itself on its last close; read_only: the
 * device and its file are only read (the crash-state explorer's look at a state). */
Loop AttachLoop(const std::string &file, bool partscan, bool read_only = false);
/* Tells the kernel the primary partitions of the table on FILE, attached at LOOP. */
void AddPartitions(const Loop &loop, const std::string &file);
/* The device number of partition PART of loop device LOOP, once the kernel shows it. */
dev_t PartitionDev(int loop, int part);
void Mount(const std::string &src, const std::string &dst, const char *type, unsigned long flags,
           const std::string &data = "");
void Node(const std::string &path, mode_t mode, dev_t dev);
/* mke2fs of TYPE over IMAGE (at OFFSET bytes), KIB large, holding the files of DIR. */
void MakeExt(const std::string &type, const std::string &image, const std::string &dir, uint64_t kib,
             uint64_t offset);
/* A sparse image file of MIB MiB. */
void Sparse(const std::string &path, uint64_t mib);

/* Copies LEN bytes from SRC at FROM to DST at TO through BUF; with TO_EOF a source that ends
 * early leaves the rest as it is (a sparse image shorter than its disk reads as zeros there). */
bool CopyBytes(int src, uint64_t from, int dst, uint64_t to, uint64_t len, std::vector<char> &buf,
               bool to_eof = false);
/* Copies [START, START + BYTES) of SRC to DST (made that large), holes left as holes. */
bool CopySparse(int src, uint64_t start, uint64_t bytes, int dst);

/* Runs ARGV (absolute program path) with INPUT on its standard input; returns its exit status
 * and leaves what it printed in OUTPUT. */
int Execute(const std::vector<std::string> &argv, const std::string &input, std::string *output);

/* One call record line of a stand-in: fields separated by tabs, each escaped. */
std::string Escape(const std::string &field);
std::vector<std::string> SplitRecord(const std::string &line);

/* Parses one syslog datagram ("<PRI>Mmm dd hh:mm:ss tag[pid]: text"). */
LogLine ParseLogDatagram(const std::string &raw);

/* A recording stand-in script for NAME. */
std::string StandinScript(const std::string &name);
std::string BaseName(const std::string &path);

/* Serialises a file tree map for the pipe between a helper child and the test process. */
std::string EncodeTree(const std::map<std::string, std::string> &tree);
std::map<std::string, std::string> DecodeTree(const std::string &data);
/* Walks the folder DIRFD into TREE: files by content, folders as "name/", links as "name@". */
void WalkTree(int dirfd, const std::string &prefix, std::map<std::string, std::string> *tree);

/* One disk of the appliance as a recording lists it (REC/disks). */
struct RecordedDisk {
    std::string name;    /* "boot1", "boot2", "disk", or a volume's path joined by '-' */
    std::string image;   /* the image file; the recorder serves it under its base name */
    uint64_t size = 0;
    std::string fstype;  /* "ext2", "ext4" or "none" */
    uint64_t fs_offset = 0, fs_bytes = 0;
    std::string where;   /* device or mount path in the appliance */
};

/* The recording disk server, a child of the holder in the appliance's namespace. */
struct Recorder {
    pid_t pid = -1;
    int abort = -1;  /* the connection's fusectl "abort" file: ends it even with a stuck server */
};
/* Opens (creates) the recording folder, before the host's /tmp is hidden. */
int OpenRecordFolder(const std::string &path);
/* Writes REC/disks, mounts a FUSE folder at MOUNTPOINT serving the images of DISKS, and starts
 * the server, which takes the first base (the recording starts from the images as built).
 * Returns once it serves. FUSECTL: an empty folder of the work space for the fusectl mount. */
void StartRecorder(int rec, const std::vector<RecordedDisk> &disks, const std::string &mountpoint,
                   const std::string &fusectl, Recorder *recorder);
/* With a recorder and nothing else left inside: unmounts the appliance's block-device file
 * systems while the server still takes their last writes. Bounded: a server that does not
 * answer is ended, and the unmounts then fail at once. */
void UnmountDisks(Recorder *recorder);
/* Aborts the FUSE connection (pending and later requests fail at once) and ends the server. */
void EndRecorder(Recorder *recorder);

/* What the holder is given to build an appliance. */
struct HolderSetup {
    const Scenario *scenario = nullptr;
    std::string token;
    std::string bin_dir;
    int ctrl_read = -1;
    int status_write = -1;
    int log_socket = -1;
};
/* Runs in the forked holder: builds the appliance in a private namespace, reports "ok LOOPS..."
 * or "error: TEXT" on the status pipe, then keeps the appliance alive until the control pipe
 * closes, when it ends every process left in it. */
[[noreturn]] void HolderMain(const HolderSetup &setup);

}  // namespace vexa::sandbox::detail

#endif
