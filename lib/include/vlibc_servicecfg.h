/* Service configuration store: one JSON description per service in three layers (default,
 * override, runtime) whose top-level members are merged in that order. */
#ifndef VLIBC_SERVICECFG_H
#define VLIBC_SERVICECFG_H

#include "vlibc_list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/* Layers. */
enum {
    SERVICE_CFG_DEFAULT = 0,  /* "/usr/vexa/etc/vexaservice.d/%s.cfg", must exist and validate */
    SERVICE_CFG_OVERRIDE = 1, /* "/usr/vexa/etc/vexaservice.override/%s.cfg" */
    SERVICE_CFG_RUNTIME = 2,  /* "/run/vexaservice/service/%s.cfg" */
};

/* Information lists: string-array members read and written as a whole. */
enum {
    SERVICE_INFO_VOLUME = 0x001,   /* required_resource.volume, override layer */
    SERVICE_INFO_SHARE = 0x002,    /* required_resource.share, override layer */
    SERVICE_INFO_UPSTART = 0x004,  /* init_job_map.upstart, override layer */
    SERVICE_INFO_SYSV = 0x008,     /* init_job_map.sysv, override layer */
    SERVICE_INFO_REQUIRED = 0x010, /* required_vexaservice, override layer */
    SERVICE_INFO_CONFLICT = 0x020, /* conflict_vexaservice, override layer */
    SERVICE_INFO_FIREWALL = 0x040, /* firewall_section_map, override layer */
    SERVICE_INFO_CUSTOM = 0x080,   /* custom (top level), runtime layer */
    SERVICE_INFO_REQUEST = 0x100,  /* request_service, override layer */
};

/* Writes the layer's file path of the service into szPath (cut to cbPath). 0 or -1. */
int VLIBCServiceCfgConfigPathGet(int type, const char *szService, char *szPath, int cbPath);

/* 0 when the file is a JSON object that satisfies the default-file schema, else -1. */
int VLIBCServiceCfgValidate(const char *szPath);

/* The layer's object, a new reference the caller releases (json_object_put), or null. A
 * missing or unparsable override/runtime file reads as an empty object; one that holds
 * something other than an object is deleted. */
struct json_object *VLIBCServiceCfgRootObjectGetByType(const char *szService, int type);

/* The three layers merged (new reference), or null when the default layer cannot be had. */
struct json_object *VLIBCServiceCfgRootObjectGet(const char *szService);

/* Copies every top-level member of pSrc into pDst, replacing members of the same name; the
 * values are shared. Does nothing unless both are objects. */
void VLIBCServiceCfgObjectMerge(struct json_object *pSrc, struct json_object *pDst);

/* Writes pObj pretty-printed to szPath atomically with mode 0644, creating the folder
 * (0755) when missing. 0 or -1. */
int VLIBCServiceCfgFileWrite(const char *szPath, struct json_object *pObj);

/* VLIBCServiceCfgFileWrite of the layer's file. 0 or -1. */
int VLIBCServiceCfgRootObjectSet(const char *szService, struct json_object *pObj, int type);

/* 1 after copying the merged string member (cut to cbBuf - 1), 0 when absent, -1 on failure. */
int VLIBCServiceCfgStringValueGet(const char *szService, const char *szKey, char *szBuf,
                                  int cbBuf);

/* Appends the string elements of the array member szKey that *plist does not hold yet;
 * the list's item count, 0 when the member is missing or no array, -1 on failure. */
int VLIBCServiceCfgListGetFromArray(struct json_object *pObj, const char *szKey,
                                    StrList **plist);

/* Appends the merged information list info to *plist. 0 or -1. */
int VLIBCServiceCfgConfigInfoGet(const char *szService, int info, StrList **plist);

/* Replaces the information list info in its layer's file by the items of list (null or
 * empty: removes it). 0 or -1. */
int VLIBCServiceCfgConfigInfoSet(const char *szService, int info, const StrList *list);

/* Appends the path of every valid default file; invalid ones are moved into
 * "/usr/vexa/etc/vexaservice.d/error". 0 or -1. */
int VLIBCServiceCfgEnum(StrList **plist);

/* Appends the name of every service with a valid default file. 0 or -1. */
int VLIBCServiceEnum(StrList **plist);

/* 1 when the merged "is_package" is exactly "yes", else 0. */
int VLIBCServiceIsPackage(const char *szService);

#ifdef __cplusplus
}
#endif

#endif
