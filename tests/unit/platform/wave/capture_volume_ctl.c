/* An ALSA control device with one mono "Capture Volume" (0..255) kept in a text file, so the
 * mixer step can be tested without a sound card: the container has no card to host a softvol
 * control. Loaded by ALSA through `ctl_type.capvol { lib "<this module>" }`; the device takes
 * `file "<path>"`. */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Per-device state: the ALSA external-control record and a heap copy of the value file's path.
   ext.private_data points back at this struct so that each callback can reach the path. */
typedef struct {
    snd_ctl_ext_t ext;
    char* path;
} capvol_t;

/* A missing file, or one that holds no number, reads as 0. The value read is not clamped to
   0..255. */
static long read_volume(const capvol_t* c)
{
    long value = 0;
    FILE* f = fopen(c->path, "r");
    if (f) {
        if (fscanf(f, "%ld", &value) != 1)
            value = 0;
        fclose(f);
    }
    return value;
}

/* Rewrites the whole file. A failure to open or to close it is reported as -EIO. */
static int write_volume(const capvol_t* c, long value)
{
    FILE* f = fopen(c->path, "w");
    if (!f)
        return -EIO;
    fprintf(f, "%ld\n", value);
    return fclose(f) == 0 ? 0 : -EIO;
}

/* Frees the path and the struct allocated when the device was opened. */
static void capvol_close(snd_ctl_ext_t* ext)
{
    capvol_t* c = ext->private_data;
    free(c->path);
    free(c);
}

static int capvol_elem_count(snd_ctl_ext_t* ext)
{
    (void)ext;
    return 1;
}

/* Only offset 0 exists, because elem_count reports a single element. */
static int capvol_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id)
{
    (void)ext;
    if (offset != 0)
        return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, "Capture Volume");
    return 0;
}

/* Matches by name only. Key 0 is the single element, so the get_attribute and integer callbacks
   ignore key. */
static snd_ctl_ext_key_t capvol_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    (void)ext;
    return strcmp(snd_ctl_elem_id_get_name(id), "Capture Volume") == 0 ? 0
                                                                       : SND_CTL_EXT_KEY_NOT_FOUND;
}

static int capvol_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type,
                                unsigned int* acc, unsigned int* count)
{
    (void)ext;
    (void)key;
    *type = SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 1;
    return 0;
}

static int capvol_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin,
                                   long* imax, long* istep)
{
    (void)ext;
    (void)key;
    *imin = 0;
    *imax = 255;
    *istep = 1;
    return 0;
}

static int capvol_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    (void)key;
    *value = read_volume(ext->private_data);
    return 0;
}

/* Returns 1 when the stored value changed and 0 when it did not. Writing 200 over a stored 200
   returns 0 without touching the file. */
static int capvol_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    (void)key;
    const capvol_t* c = ext->private_data;
    if (read_volume(c) == *value)
        return 0;
    const int err = write_volume(c, *value);
    return err < 0 ? err : 1;
}

static int capvol_read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* mask)
{
    (void)ext;
    (void)id;
    (void)mask;
    /* This device never has events to report, and no poll descriptor is offered (poll_fd is -1). */
    return -EAGAIN;
}

static const snd_ctl_ext_callback_t capvol_callback = {
    .close = capvol_close,
    .elem_count = capvol_elem_count,
    .elem_list = capvol_elem_list,
    .find_elem = capvol_find_elem,
    .get_attribute = capvol_get_attribute,
    .get_integer_info = capvol_get_integer_info,
    .read_integer = capvol_read_integer,
    .write_integer = capvol_write_integer,
    .read_event = capvol_read_event,
};

SND_CTL_PLUGIN_DEFINE_FUNC(capvol)
{
    (void)root;
    const char* path = NULL;
    snd_config_iterator_t i, next;
    /* Accepts only comment, type and a string-valued file. Any other key, or a file that is not a
       string, fails with -EINVAL. */
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0)
            continue;
        if (strcmp(id, "file") == 0 && snd_config_get_string(n, &path) >= 0)
            continue;
        return -EINVAL;
    }
    if (!path)
        return -EINVAL;
    capvol_t* c = calloc(1, sizeof *c);
    if (!c)
        return -ENOMEM;
    /* strdup can return null; that case becomes -ENOMEM below, before the control is created. */
    c->path = strdup(path);
    c->ext.version = SND_CTL_EXT_VERSION;
    c->ext.card_idx = 0;
    strcpy(c->ext.id, "capvol");
    strcpy(c->ext.driver, "capvol");
    strcpy(c->ext.name, "capvol");
    strcpy(c->ext.longname, "capvol");
    strcpy(c->ext.mixername, "capvol");
    c->ext.poll_fd = -1;
    c->ext.callback = &capvol_callback;
    c->ext.private_data = c;
    /* On failure the path and the struct are freed here. On success, ALSA holds the handle and
       capvol_close frees both when it is closed. */
    const int err = c->path ? snd_ctl_ext_create(&c->ext, name, mode) : -ENOMEM;
    if (err < 0) {
        free(c->path);
        free(c);
        return err;
    }
    *handlep = c->ext.handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(capvol);
