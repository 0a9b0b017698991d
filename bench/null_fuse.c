/* SPDX-License-Identifier: MIT */
/* The floor under any FUSE file system on this machine: one flat folder
 * that keeps names and sizes and drops every byte written, served by one
 * thread as vornfs serves its mount. bench/vornfs.sh builds it and times
 * cp and rm onto it beside vornfs, so the kernel's round trips are seen
 * apart from what vornfs does per request.
 *
 *   null_fuse MOUNTPOINT      (in the foreground; fusermount3 -u ends it)
 */
#define FUSE_USE_VERSION 34
#include <errno.h>
#include <fuse_lowlevel.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

enum { most = 65536 };
struct node {
    char name[256];
    off_t size;
    int used;
};
static struct node nodes[most];
static int count;

static fuse_ino_t inode_of(int i) { return (fuse_ino_t)i + 2; }

static void fill(struct stat* st, fuse_ino_t ino) {
    memset(st, 0, sizeof *st);
    st->st_ino = ino;
    if (ino == FUSE_ROOT_ID) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return;
    }
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = nodes[ino - 2].size;
}

static int find(const char* name) {
    for (int i = 0; i < count; i++)
        if (nodes[i].used && strcmp(nodes[i].name, name) == 0) return i;
    return -1;
}

static void fill_entry(struct fuse_entry_param* e, int i) {
    memset(e, 0, sizeof *e);
    e->ino = inode_of(i);
    e->attr_timeout = 1;
    e->entry_timeout = 1;
    fill(&e->attr, e->ino);
}

static void reply_entry(fuse_req_t req, int i) {
    struct fuse_entry_param e;
    fill_entry(&e, i);
    fuse_reply_entry(req, &e);
}

static void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    (void)parent;
    const int i = find(name);
    if (i < 0)
        fuse_reply_err(req, ENOENT);
    else
        reply_entry(req, i);
}

static void op_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    (void)fi;
    struct stat st;
    fill(&st, ino);
    fuse_reply_attr(req, &st, 1);
}

static void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, struct fuse_file_info* fi) {
    (void)fi;
    if ((to_set & FUSE_SET_ATTR_SIZE) && ino != FUSE_ROOT_ID) nodes[ino - 2].size = attr->st_size;
    op_getattr(req, ino, NULL);
}

static void op_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, struct fuse_file_info* fi) {
    (void)parent;
    (void)mode;
    int i = find(name);
    // Every name created gets a node of its own (a removed one's node is
    // not taken again, so that no inode number is given twice).
    if (i < 0) {
        if (count == most) {
            fuse_reply_err(req, ENOSPC);
            return;
        }
        i = count++;
    }
    if (!nodes[i].used) {
        memset(nodes[i].name, 0, sizeof nodes[i].name);
        strncpy(nodes[i].name, name, sizeof nodes[i].name - 1);
        nodes[i].used = 1;
    }
    nodes[i].size = 0;
    struct fuse_entry_param e;
    fill_entry(&e, i);
    fi->noflush = 1;
    fuse_reply_create(req, &e, fi);
}

static void op_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    (void)ino;
    fi->noflush = 1;
    fuse_reply_open(req, fi);
}

static void op_write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off,
                     struct fuse_file_info* fi) {
    (void)buf;
    (void)fi;
    if (off + (off_t)size > nodes[ino - 2].size) nodes[ino - 2].size = off + (off_t)size;
    fuse_reply_write(req, size);
}

static void op_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    (void)ino;
    (void)fi;
    fuse_reply_err(req, 0);
}

static void op_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    (void)parent;
    const int i = find(name);
    if (i >= 0) nodes[i].used = 0;
    fuse_reply_err(req, i < 0 ? ENOENT : 0);
}

static void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)ino;
    (void)fi;
    char* buf = malloc(size);
    size_t used = 0;
    for (int i = (int)off; i < count; i++) {
        if (!nodes[i].used) continue;
        struct stat st;
        fill(&st, inode_of(i));
        const size_t n = fuse_add_direntry(req, buf + used, size - used, nodes[i].name, &st, i + 1);
        if (n > size - used) break;
        used += n;
    }
    fuse_reply_buf(req, buf, used);
    free(buf);
}

static const struct fuse_lowlevel_ops ops = {
    .lookup = op_lookup,
    .getattr = op_getattr,
    .setattr = op_setattr,
    .create = op_create,
    .open = op_open,
    .write = op_write,
    .release = op_release,
    .unlink = op_unlink,
    .opendir = NULL,
    .readdir = op_readdir,
};

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char* fuse_argv[] = {argv[0], NULL};
    struct fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
    struct fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, NULL);
    if (se == NULL || fuse_session_mount(se, argv[1]) != 0) return 1;
    const int result = fuse_session_loop(se);
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    return result == 0 ? 0 : 1;
}
