/* A small independent reader of UDF images built on libudfread, used by the interop suite:
 *   udfread_reader IMAGE list DIR         one line per entry: "d NAME" or "f SIZE NAME"
 *   udfread_reader IMAGE extract PATH OUT  copies the file's bytes into the local file OUT
 * Exit status 0 on success, 1 on a usage error, 2 when the image or a path cannot be read. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <udfread/udfread.h>

static int list_dir(udfread *udf, const char *path) {
    UDFDIR *dir = udfread_opendir(udf, path);
    if (!dir) return 2;
    struct udfread_dirent entry;
    while (udfread_readdir(dir, &entry)) {
        if (!strcmp(entry.d_name, ".") || !strcmp(entry.d_name, "..")) continue;
        if (entry.d_type == UDF_DT_DIR) {
            printf("d %s\n", entry.d_name);
        } else {
            UDFFILE *file = udfread_file_openat(dir, entry.d_name);
            printf("f %lld %s\n", file ? (long long)udfread_file_size(file) : -1LL, entry.d_name);
            if (file) udfread_file_close(file);
        }
    }
    udfread_closedir(dir);
    return 0;
}

static int extract(udfread *udf, const char *path, const char *out) {
    UDFFILE *file = udfread_file_open(udf, path);
    if (!file) return 2;
    FILE *local = fopen(out, "wb");
    if (!local) {
        udfread_file_close(file);
        return 2;
    }
    static char buffer[1 << 16];
    int64_t left = udfread_file_size(file);
    int rc = 0;
    while (left > 0) {
        ssize_t got = udfread_file_read(file, buffer, sizeof buffer);
        if (got <= 0) {
            rc = 2;
            break;
        }
        fwrite(buffer, 1, (size_t)got, local);
        left -= got;
    }
    fclose(local);
    udfread_file_close(file);
    return rc;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s IMAGE list DIR | IMAGE extract PATH OUT\n", argv[0]);
        return 1;
    }
    udfread *udf = udfread_init();
    if (!udf || udfread_open(udf, argv[1]) < 0) return 2;
    int rc = 1;
    if (!strcmp(argv[2], "list")) rc = list_dir(udf, argv[3]);
    else if (!strcmp(argv[2], "extract") && argc >= 5) rc = extract(udf, argv[3], argv[4]);
    udfread_close(udf);
    return rc;
}
