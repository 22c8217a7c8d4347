/* Prints the size of every caller record of the public header and the
 * offset and size of each of its fields, as this compiler lays them out:
 *   UHF_RFID_FreqCfg size 10
 *   UHF_RFID_FreqCfg.freqWord1 offset 2 size 2
 * The binding's own dump prints the same lines from Marshal.SizeOf and
 * Marshal.OffsetOf, and check.py compares the two. */
#include <stdio.h>

#include "uhf_rfid.h"

/* The # operator turns the argument into text, so the printed name is the type name exactly as
   spelled in the call. sizeof counts padding between fields and at the end, and the cast is there
   because size_t may be wider than the unsigned that %u expects. */
#define RECORD(type) printf(#type " size %u\n", (unsigned)sizeof(type))
/* The null pointer is never followed, because sizeof does not evaluate its operand; it only gives
   the compiler an expression of the field's type. For an array field such as a mask, the size is
   that of the whole array, not of one element. */
#define FIELD(type, field)                                 \
    printf(#type "." #field " offset %u size %u\n",         \
           (unsigned)offsetof(type, field), (unsigned)sizeof(((type *)0)->field))

/* Exits with 1 before printing a single line if the handle check fails, and with 0 after the whole
   dump, so a non-zero status means there is no layout to compare. */
int main(void)
{
    /* The library is linked in so that the program is built exactly as an
     * application is; the handle check costs nothing. */
    if (UHF_RFID_GRL_CloseDevice(UHF_RFID_INVALID_HANDLE) != UHF_RFID_ERR_HANDLE) return 1;
    /* Each record is followed by its own fields in the order listed here. A field newly added to a
       record needs its own FIELD line; without one only the record size could reveal it, and not
       even that if the field fits into padding. */
    RECORD(UHF_RFID_DeviceInfo);
    FIELD(UHF_RFID_DeviceInfo, infoA);
    FIELD(UHF_RFID_DeviceInfo, infoB);
    FIELD(UHF_RFID_DeviceInfo, infoC);
    FIELD(UHF_RFID_DeviceInfo, infoD);
    /* A record with holes: a byte at 0, padding at 1, three words at 2, 4 and 6, a byte at 8 and
       padding at 9, which makes the 10 bytes of the sample above. The Freq check in
       fuzz/exports.cpp relies on the two padding positions. */
    RECORD(UHF_RFID_FreqCfg);
    FIELD(UHF_RFID_FreqCfg, freqByte1);
    FIELD(UHF_RFID_FreqCfg, freqWord1);
    FIELD(UHF_RFID_FreqCfg, freqWord2);
    FIELD(UHF_RFID_FreqCfg, freqWord3);
    FIELD(UHF_RFID_FreqCfg, freqByte2);
    RECORD(UHF_RFID_QueryCfg);
    FIELD(UHF_RFID_QueryCfg, queryParam1);
    FIELD(UHF_RFID_QueryCfg, queryParam2);
    FIELD(UHF_RFID_QueryCfg, queryParam3);
    /* The SelectOrSortSet entry in fuzz/exports.cpp counts on maskByteCount being at offset 6,
       since it steers the count through argument byte 6. */
    RECORD(UHF_RFID_SelectOrSortCfg);
    FIELD(UHF_RFID_SelectOrSortCfg, selParam1);
    FIELD(UHF_RFID_SelectOrSortCfg, selParam2);
    FIELD(UHF_RFID_SelectOrSortCfg, selParam3);
    FIELD(UHF_RFID_SelectOrSortCfg, selParam4);
    FIELD(UHF_RFID_SelectOrSortCfg, maskPtr);
    FIELD(UHF_RFID_SelectOrSortCfg, maskByteCount);
    FIELD(UHF_RFID_SelectOrSortCfg, mask);
    /* The GB check in fuzz/exports.cpp compares bytes 0 to 1 and 6 to 9 by number, as rfu, ext1
       and ext2, so moving these fields means changing that check as well. */
    RECORD(UHF_RFID_TagUii);
    FIELD(UHF_RFID_TagUii, rfu);
    FIELD(UHF_RFID_TagUii, reportWord);
    FIELD(UHF_RFID_TagUii, reportByte1);
    FIELD(UHF_RFID_TagUii, reportByte2);
    FIELD(UHF_RFID_TagUii, ext1);
    FIELD(UHF_RFID_TagUii, ext2);
    FIELD(UHF_RFID_TagUii, uiiLen);
    FIELD(UHF_RFID_TagUii, uii);
    RECORD(UHF_RFID_QueryPrm);
    FIELD(UHF_RFID_QueryPrm, sel);
    FIELD(UHF_RFID_QueryPrm, session);
    FIELD(UHF_RFID_QueryPrm, target);
    RECORD(UHF_RFID_IsoSelectPrm);
    FIELD(UHF_RFID_IsoSelectPrm, selectOption);
    FIELD(UHF_RFID_IsoSelectPrm, truncate);
    FIELD(UHF_RFID_IsoSelectPrm, target);
    FIELD(UHF_RFID_IsoSelectPrm, action);
    FIELD(UHF_RFID_IsoSelectPrm, memBank);
    FIELD(UHF_RFID_IsoSelectPrm, maskPtr);
    FIELD(UHF_RFID_IsoSelectPrm, maskLen);
    FIELD(UHF_RFID_IsoSelectPrm, mask);
    RECORD(UHF_RFID_PermalockPrm);
    FIELD(UHF_RFID_PermalockPrm, readLock);
    FIELD(UHF_RFID_PermalockPrm, memBank);
    FIELD(UHF_RFID_PermalockPrm, blockPtr);
    FIELD(UHF_RFID_PermalockPrm, blockRange);
    FIELD(UHF_RFID_PermalockPrm, mask);
    RECORD(UHF_RFID_GbSortPrm);
    FIELD(UHF_RFID_GbSortPrm, target);
    FIELD(UHF_RFID_GbSortPrm, rule);
    FIELD(UHF_RFID_GbSortPrm, memBank);
    FIELD(UHF_RFID_GbSortPrm, maskPtr);
    FIELD(UHF_RFID_GbSortPrm, maskLen);
    FIELD(UHF_RFID_GbSortPrm, mask);
    RECORD(UHF_RFID_GbRfParam);
    FIELD(UHF_RFID_GbRfParam, rfByte1);
    FIELD(UHF_RFID_GbRfParam, rfByte2);
    FIELD(UHF_RFID_GbRfParam, rfByte3);
    FIELD(UHF_RFID_GbRfParam, rfByte4);
    FIELD(UHF_RFID_GbRfParam, rfByte5);
    RECORD(UHF_RFID_CpSensParam);
    FIELD(UHF_RFID_CpSensParam, sensDword1);
    FIELD(UHF_RFID_CpSensParam, sensByte1);
    FIELD(UHF_RFID_CpSensParam, sensByte2);
    FIELD(UHF_RFID_CpSensParam, sensWord1);
    FIELD(UHF_RFID_CpSensParam, sensWord2);
    FIELD(UHF_RFID_CpSensParam, sensDword2);
    FIELD(UHF_RFID_CpSensParam, sensByte3);
    RECORD(UHF_RFID_CpSensResult);
    FIELD(UHF_RFID_CpSensResult, resDword1);
    FIELD(UHF_RFID_CpSensResult, resDword2);
    FIELD(UHF_RFID_CpSensResult, resDword3);
    FIELD(UHF_RFID_CpSensResult, resByte1);
    FIELD(UHF_RFID_CpSensResult, resByte2);
    FIELD(UHF_RFID_CpSensResult, resByte3);
    RECORD(UHF_RFID_CpQueryParam);
    FIELD(UHF_RFID_CpQueryParam, qryByte0);
    FIELD(UHF_RFID_CpQueryParam, qryWord1);
    FIELD(UHF_RFID_CpQueryParam, qryWord2);
    FIELD(UHF_RFID_CpQueryParam, qryWord3);
    FIELD(UHF_RFID_CpQueryParam, qryByte4);
    /* This record, UHF_RFID_IntStatusEntry and UHF_RFID_RegAccessEntry are passed as arrays, so
       the printed size is also the distance from one element to the next. A wrong size would
       misplace each element after the first. */
    RECORD(UHF_RFID_CrLogEntry);
    FIELD(UHF_RFID_CrLogEntry, crWord);
    FIELD(UHF_RFID_CrLogEntry, crByte);
    FIELD(UHF_RFID_CrLogEntry, crValue);
    RECORD(UHF_RFID_IntStatusEntry);
    FIELD(UHF_RFID_IntStatusEntry, intByte);
    FIELD(UHF_RFID_IntStatusEntry, intValue);
    RECORD(UHF_RFID_RegAccessEntry);
    FIELD(UHF_RFID_RegAccessEntry, regOp);
    FIELD(UHF_RFID_RegAccessEntry, regAddress);
    FIELD(UHF_RFID_RegAccessEntry, regExtra);
    FIELD(UHF_RFID_RegAccessEntry, regValue);
    RECORD(UHF_RFID_RegAccessResult);
    FIELD(UHF_RFID_RegAccessResult, regResByte);
    FIELD(UHF_RFID_RegAccessResult, regResWord);
    FIELD(UHF_RFID_RegAccessResult, regResData);
    return 0;
}
