/* A small independent reader of UDF images built on libudfread, used by the interop suite:
 *   udfread_reader IMAGE list DIR         one line per entry: "d NAME" or "f SIZE NAME"
 *   udfread_reader IMAGE extract PATH OUT  copies the file's bytes into the local file OUT
 * Exit status 0 on success, 1 on a usage error, 2 when the image or a path cannot be read. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <udfread/udfread.h>

static int list_dir(udfread* udf, const char* path) {
    UDFDIR* dir = udfread_opendir(udf, path);
    if (!dir) return 2;
    struct udfread_dirent entry;
    while (udfread_readdir(dir, &entry)) {
        if (!strcmp(entry.d_name, ".") || !strcmp(entry.d_name, "..")) continue;
        if (entry.d_type == UDF_DT_DIR) {
            printf("d %s\n", entry.d_name);
        } else {
            UDFFILE* file = udfread_file_openat(dir, entry.d_name);
            printf("f %lld %s\n", file ? (long long)udfread_file_size(file) : -1LL, entry.d_name);
            if (file) udfread_file_close(file);
        }
    }
    udfread_closedir(dir);
    return 0;
}

static int extract(udfread* udf, const char* path, const char* out) {
    UDFFILE* file = udfread_file_open(udf, path);
    if (!file) return 2;
    FILE* local = fopen(out, "wb");
    if (!local) {
        udfread_file_close(file);
        return 2;
    }
    /* Whole blocks through the block interface (one extent lookup per call), the tail through
     * the byte stream. */
    enum { CHUNK = 256 };
    static char buffer[CHUNK * UDF_BLOCK_SIZE];
    const int64_t size = udfread_file_size(file);
    int64_t done = 0;
    int rc = size < 0 ? 2 : 0;
    while (rc == 0 && size - done >= UDF_BLOCK_SIZE) {
        int64_t blocks = (size - done) / UDF_BLOCK_SIZE;
        if (blocks > CHUNK) blocks = CHUNK;
        uint32_t got =
            udfread_read_blocks(file, buffer, (uint32_t)(done / UDF_BLOCK_SIZE), (uint32_t)blocks, 0);
        if (got == 0) {
            rc = 2;
            break;
        }
        fwrite(buffer, UDF_BLOCK_SIZE, got, local);
        done += (int64_t)got * UDF_BLOCK_SIZE;
    }
    if (rc == 0 && done < size) {
        if (udfread_file_seek(file, done, UDF_SEEK_SET) != done) rc = 2;
        while (rc == 0 && done < size) {
            ssize_t got = udfread_file_read(file, buffer, (size_t)(size - done));
            if (got <= 0) {
                rc = 2;
                break;
            }
            fwrite(buffer, 1, (size_t)got, local);
            done += got;
        }
    }
    fclose(local);
    udfread_file_close(file);
    return rc;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s IMAGE list DIR | IMAGE extract PATH OUT\n", argv[0]);
        return 1;
    }
    udfread* udf = udfread_init();
    if (!udf || udfread_open(udf, argv[1]) < 0) return 2;
    int rc = 1;
    if (!strcmp(argv[2], "list"))
        rc = list_dir(udf, argv[3]);
    else if (!strcmp(argv[2], "extract") && argc >= 5)
        rc = extract(udf, argv[3], argv[4]);
    udfread_close(udf);
    return rc;
}
