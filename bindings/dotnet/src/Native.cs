// The library's C face as P/Invoke declarations: one per export, the
// caller records with the header's layout, the result codes and the
// header's constants.  Names are the header's, so that code written
// against the C documentation reads the same in C#.
//
// Type mapping: DeviceHandle and uint32_t are uint, uint16_t ushort,
// uint8_t byte, int32_t int.  A pointer to one value the library only
// writes is "out"; one it reads and writes is "ref"; a byte buffer is a
// byte[] (pinned for the call, so the library writes into it directly);
// a const pointer is [In].  Records are sequential structs whose arrays are
// ByValArray of the header's length, so Marshal.SizeOf and OffsetOf give
// the header's sizes and offsets.  Each record with an array has a New()
// that allocates its arrays at the header's lengths.
//
// Every export is cdecl on 32-bit Windows; elsewhere the platform has one C
// convention and Cdecl names it.  The library is "uhf_rfid": uhf_rfid.dll
// on Windows, libuhf_rfid.so on Linux (Mono: see UhfRfid.dll.config).
using System;
using System.Runtime.InteropServices;

namespace UhfRfid
{
    public static class Native
    {
        public const string Library = "uhf_rfid";

        public const int UHF_RFID_VERSION_MAJOR = 1;
        public const int UHF_RFID_VERSION_MINOR = 0;
        public const int UHF_RFID_VERSION_PATCH = 0;

        public const uint UHF_RFID_INVALID_HANDLE = 0xFFFFFFFFu;
        public const int UHF_RFID_SELECT_MASK_MAX = 32;
        public const int UHF_RFID_SELECT_MASK_WRITE_MAX = 31;
        public const byte UHF_RFID_UPDATE_WAIT_START = 0xC0;
        public const byte UHF_RFID_UPDATE_SEND_BLOCK = 0xC1;
        public const int UHF_RFID_MAX_WRITE_WORDS = 123;
        public const int UHF_RFID_MAX_BLOCK_WRITE_WORDS = 122;
        public const int UHF_RFID_MAX_PERMALOCK_RANGE = 123;
        public const int UHF_RFID_MAX_TRANS_DATA = 249;

        // ---- Result codes ----
        // The header's values.  A positive result is a reader status without
        // a code of its own and has no member here.
        public enum ResultCode
        {
            UHF_RFID_OK = 0,
            UHF_RFID_ERR_HANDLE = -255,
            UHF_RFID_ERR_OPEN_PORT = -254,
            UHF_RFID_ERR_TRANSPORT = -253,
            UHF_RFID_ERR_PARAM = -252,
            UHF_RFID_ERR_STATUS_03 = -251,
            UHF_RFID_ERR_STATUS_02 = -250,
            UHF_RFID_ERR_STATUS_12 = -249,
            UHF_RFID_ERR_STATUS_14 = -248,
            UHF_RFID_ERR_STATUS_15 = -247,
            UHF_RFID_ERR_STATUS_16 = -245,
            UHF_RFID_ERR_STATUS_17 = -244,
            UHF_RFID_ERR_STATUS_21 = -243,
            UHF_RFID_ERR_STATUS_22 = -242,
            UHF_RFID_ERR_RESPONSE = -241,
            UHF_RFID_ERR_BUFFER_SMALL = -239,
            UHF_RFID_ERR_TIMEOUT = -238,
            UHF_RFID_ERR_SEND = -237,
            UHF_RFID_ERR_RECEIVE = -236,
            UHF_RFID_ERR_STATUS_FF = -235,
            UHF_RFID_ERR_NOT_CONNECTED = -234,
            UHF_RFID_ERR_CONN_RESET = -233,
            UHF_RFID_ERR_CRC = -232,
            // Tag-side errors of the ISO block operations.
            UHF_RFID_ERR_TAG_OTHER = -176,
            UHF_RFID_ERR_TAG_NOT_SUPPORTED = -175,
            UHF_RFID_ERR_TAG_PRIVILEGES = -174,
            UHF_RFID_ERR_TAG_MEMORY_OVERRUN = -173,
            UHF_RFID_ERR_TAG_MEMORY_LOCKED = -172,
            UHF_RFID_ERR_TAG_CRYPTO_SUITE = -171,
            UHF_RFID_ERR_TAG_NOT_ENCAPSULATED = -170,
            UHF_RFID_ERR_TAG_BUFFER_OVERFLOW = -169,
            UHF_RFID_ERR_TAG_SECURITY_TIMEOUT = -168,
            UHF_RFID_ERR_TAG_POWER = -167,
            UHF_RFID_ERR_TAG_88 = -166,
            UHF_RFID_ERR_TAG_81 = -165,
            UHF_RFID_ERR_TAG_82 = -164,
            UHF_RFID_ERR_TAG_83 = -163,
        }

        // ---- Records ----

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_DeviceInfo
        {
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] infoA;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] infoB;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 12)] public byte[] infoC;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 12)] public byte[] infoD;

            public static UHF_RFID_DeviceInfo New()
            {
                return new UHF_RFID_DeviceInfo { infoA = new byte[32], infoB = new byte[32], infoC = new byte[12], infoD = new byte[12] };
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_FreqCfg
        {
            public byte freqByte1;
            public ushort freqWord1;
            public ushort freqWord2;
            public ushort freqWord3;
            public byte freqByte2;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_QueryCfg
        {
            public byte queryParam1;
            public byte queryParam2;
            public byte queryParam3;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_SelectOrSortCfg
        {
            public byte selParam1;
            public byte selParam2;
            public byte selParam3;
            public byte selParam4;
            public ushort maskPtr;
            public byte maskByteCount;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = UHF_RFID_SELECT_MASK_MAX)] public byte[] mask;

            public static UHF_RFID_SelectOrSortCfg New()
            {
                return new UHF_RFID_SelectOrSortCfg { mask = new byte[UHF_RFID_SELECT_MASK_MAX] };
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_TagUii
        {
            public ushort rfu;
            public ushort reportWord;
            public byte reportByte1;
            public byte reportByte2;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] ext1;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] ext2;
            public byte uiiLen;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 249)] public byte[] uii;

            public static UHF_RFID_TagUii New()
            {
                return new UHF_RFID_TagUii { ext1 = new byte[2], ext2 = new byte[2], uii = new byte[249] };
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_QueryPrm
        {
            public byte sel;
            public byte session;
            public byte target;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_IsoSelectPrm
        {
            public byte selectOption;
            public byte truncate;
            public byte target;
            public byte action;
            public byte memBank;
            public ushort maskPtr;
            public byte maskLen;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] mask;

            public static UHF_RFID_IsoSelectPrm New()
            {
                return new UHF_RFID_IsoSelectPrm { mask = new byte[32] };
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_PermalockPrm
        {
            public byte readLock;
            public byte memBank;
            public ushort blockPtr;
            public byte blockRange;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 246)] public byte[] mask;

            public static UHF_RFID_PermalockPrm New()
            {
                return new UHF_RFID_PermalockPrm { mask = new byte[246] };
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_GbSortPrm
        {
            public byte target;
            public byte rule;
            public byte memBank;
            public ushort maskPtr;
            public byte maskLen;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] mask;

            public static UHF_RFID_GbSortPrm New()
            {
                return new UHF_RFID_GbSortPrm { mask = new byte[32] };
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_GbRfParam
        {
            public byte rfByte1;
            public byte rfByte2;
            public byte rfByte3;
            public byte rfByte4;
            public byte rfByte5;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_CpSensParam
        {
            public uint sensDword1;
            public byte sensByte1;
            public byte sensByte2;
            public ushort sensWord1;
            public ushort sensWord2;
            public uint sensDword2;
            public byte sensByte3;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_CpSensResult
        {
            public uint resDword1;
            public uint resDword2;
            public uint resDword3;
            public byte resByte1;
            public byte resByte2;
            public byte resByte3;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_CpQueryParam
        {
            public byte qryByte0;
            public ushort qryWord1;
            public ushort qryWord2;
            public ushort qryWord3;
            public byte qryByte4;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_CrLogEntry
        {
            public ushort crWord;
            public byte crByte;
            public uint crValue;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_IntStatusEntry
        {
            public byte intByte;
            public uint intValue;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_RegAccessEntry
        {
            public byte regOp;
            public ushort regAddress;
            public ushort regExtra;
            public ushort regValue;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct UHF_RFID_RegAccessResult
        {
            public byte regResByte;
            public ushort regResWord;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 252)] public byte[] regResData;

            public static UHF_RFID_RegAccessResult New()
            {
                return new UHF_RFID_RegAccessResult { regResData = new byte[252] };
            }
        }

        // ---- Connection ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_OpenDevice(out uint phDevice, [MarshalAs(UnmanagedType.LPStr)] string portName);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_OpenNetConnection(out uint phDevice, [MarshalAs(UnmanagedType.LPStr)] string address, ushort port, uint timeoutMs);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_CloseDevice(uint hDevice);

        // ---- Device information and state ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetInfo(uint hDevice, out UHF_RFID_DeviceInfo info);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetDeviceSta(uint hDevice, out ushort deviceState);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetTemperature(uint hDevice, out byte temp1, out byte temp2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetTemperature(uint hDevice, byte temp1, byte temp2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_RebootDevice(uint hDevice);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SaveSetting(uint hDevice);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_RestoreSetting(uint hDevice);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetRFIDType(uint hDevice, out byte rfidType);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetRFIDType(uint hDevice, byte rfidType);

        // ---- RF configuration, network, query, select/sort ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetRFPower(uint hDevice, out byte power1, out byte power2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetRFPower(uint hDevice, byte power1, byte power2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetFreq(uint hDevice, out UHF_RFID_FreqCfg cfg);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetFreq(uint hDevice, [In] ref UHF_RFID_FreqCfg cfg);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetAntenna(uint hDevice, out byte antenna);
        // antenna: in, the byte sent; out, the reader's value on success.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetAntenna(uint hDevice, ref byte antenna);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetModu(uint hDevice, out byte modu);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetModu(uint hDevice, byte modu);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetDuty(uint hDevice, out byte duty1, out uint duty2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetDuty(uint hDevice, byte duty1, uint duty2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetSleepTime(uint hDevice, out ushort sleepTime);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetSleepTime(uint hDevice, ushort sleepTime, byte sleepExtra);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetRFIcReg(uint hDevice, byte[] regBuf, byte regCount);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetRFIcReg(uint hDevice, byte[] regBuf, byte regCount);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_GetNetworkInfo(uint hDevice, out uint ipValue1, out uint ipValue2, out uint ipValue3, out ushort netPort);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SetNetworkInfo(uint hDevice, uint ipValue1, uint ipValue2, uint ipValue3, ushort netPort);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_QueryCfgGet(uint hDevice, byte cfgSelector, out UHF_RFID_QueryCfg cfg);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_QueryCfgSet(uint hDevice, byte cfgSelector, [In] ref UHF_RFID_QueryCfg cfg);
        // cfg: the mask bytes past the ones read keep what the caller had.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SelectOrSortGet(uint hDevice, byte cfgSelector, ref UHF_RFID_SelectOrSortCfg cfg);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_SelectOrSortSet(uint hDevice, byte cfgSelector, [In] ref UHF_RFID_SelectOrSortCfg cfg);

        // ---- Firmware update ----

        // data may be null only when length is 0.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_Update(uint hDevice, byte action, ushort length, [In] byte[] data, ushort timeoutMs);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GRL_RecvUpdate(uint hDevice, out byte length, out byte result, ushort timeoutMs);

        // ---- ISO 18000-63: inventory and tag reports ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_InventoryContinue(uint hDevice, byte option, uint param);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_InventoryStop(uint hDevice, ushort timeoutMs);
        // record: the uii bytes past uiiLen keep what the caller had.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_GetTagUii(uint hDevice, ref UHF_RFID_TagUii record, ushort timeoutMs);
        // buffer: room for 254 bytes.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_GetTagResp(uint hDevice, ushort cmdCode, byte[] buffer, ushort timeoutMs);
        // tagInfo: room for 256 bytes; data: room for 2 * 255 bytes.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_GetReadTagResp(uint hDevice, byte[] tagInfo, out byte wordCount, byte[] data, ushort timeoutMs);

        // ---- ISO 18000-63: tag access ----
        // Passwords are 4 bytes, byte 0 first.

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_ReadTag(uint hDevice, byte option, [In] byte[] accessPwd, byte memBank, ushort wordPtr, byte wordCount);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_WriteTag(uint hDevice, byte option, [In] byte[] accessPwd, byte memBank, ushort wordPtr, byte wordCount, [In] byte[] data);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_LockTag(uint hDevice, [In] byte[] accessPwd, byte lockParam1, byte lockParam2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_KillTag(uint hDevice, [In] byte[] killPwd);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_BlockWriteTag(uint hDevice, byte option, [In] byte[] accessPwd, byte memBank, ushort wordPtr, ref ushort wordCount, [In] byte[] data);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_BlockEraseTag(uint hDevice, byte option, [In] byte[] accessPwd, byte memBank, ushort wordPtr, ref ushort wordCount);
        // permaBits: room for 252 bytes.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_BlockPermalock(uint hDevice, [In] byte[] accessPwd, [In] ref UHF_RFID_PermalockPrm prm, ref byte permaCount, byte[] permaBits);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_MSAuth(uint hDevice);

        // ---- ISO 18000-63: air-interface parameters ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_SetSelectPRM(uint hDevice, [In] ref UHF_RFID_IsoSelectPrm prm);
        // prm: the mask bytes past (maskLen + 7) / 8 keep what the caller had.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_GetSelectPRM(uint hDevice, ref UHF_RFID_IsoSelectPrm prm);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_SetSelectMask(uint hDevice, ushort maskPtr, byte maskLen, [In] byte[] mask);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_SetQueryPRM(uint hDevice, [In] ref UHF_RFID_QueryPrm prm);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_GetQueryPRM(uint hDevice, out UHF_RFID_QueryPrm prm);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_SetRFParam(uint hDevice, byte rfParamId, byte rfParamValue);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_GetRFParam(uint hDevice, byte rfParamId, out byte rfParamValue);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_SetCoilPRM(uint hDevice, byte coilParam1, byte coilParam2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_GetCoilPRM(uint hDevice, out byte coilParam1, out byte coilParam2);
        // sparm1: 6 bytes; sparm2: 12 bytes.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_Sparm(uint hDevice, byte[] sparm1, byte[] sparm2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_SaveSetting(uint hDevice);
        // transWord: in, sent; out, the reply's word.  reply: room for 252 bytes.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_ISO_TestTrans(uint hDevice, byte transByte1, byte transByte2, ushort dataLen, [In] byte[] data, ref ushort transWord, byte[] reply);

        // ---- GB: inventory and tag reports ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_InventoryContinue(uint hDevice, byte option, uint param);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_InventoryStop(uint hDevice, ushort timeoutMs);
        // record: rfu, ext1 and ext2 are not written.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_GetTagUii(uint hDevice, ref UHF_RFID_TagUii record, ushort timeoutMs);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_GetTagResp(uint hDevice, ushort cmdCode, byte[] buffer, ushort timeoutMs);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_GetReadTagResp(uint hDevice, byte[] tagInfo, out byte wordCount, byte[] data, ushort timeoutMs);

        // ---- GB: tag access ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_ReadTag(uint hDevice, byte option, [In] byte[] accessPwd, byte memBank, ushort wordPtr, byte wordCount);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_WriteTag(uint hDevice, byte option, [In] byte[] accessPwd, byte memBank, ushort wordPtr, byte wordCount, [In] byte[] data);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_EraseTag(uint hDevice, byte option, [In] byte[] accessPwd, byte memBank, ushort wordPtr, byte wordCount);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_LockTag(uint hDevice, [In] byte[] accessPwd, byte lockParam1, byte lockParam2, byte lockParam3);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_KillTag(uint hDevice, [In] byte[] killPwd);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_MSAuth(uint hDevice);

        // ---- GB: air-interface parameters ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_SetSortPRM(uint hDevice, [In] ref UHF_RFID_GbSortPrm prm);
        // prm: mask bytes past the ones read keep what the caller had.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_GetSortPRM(uint hDevice, ref UHF_RFID_GbSortPrm prm);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_SetSortMask(uint hDevice, ushort maskPtr, byte maskLen, [In] byte[] mask);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_SetQueryPRM(uint hDevice, [In] ref UHF_RFID_QueryPrm prm);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_GetQueryPRM(uint hDevice, out UHF_RFID_QueryPrm prm);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_SetRFParam(uint hDevice, [In] ref UHF_RFID_GbRfParam rf);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_GetRFParam(uint hDevice, out UHF_RFID_GbRfParam rf);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_SetCoilPRM(uint hDevice, byte coilParam1, byte coilParam2, byte coilParam3);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_GetCoilPRM(uint hDevice, out byte coilParam1, out byte coilParam2, out byte coilParam3);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_Sparm(uint hDevice, byte[] sparm1, byte[] sparm2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_SaveSetting(uint hDevice);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_GB_TestTrans(uint hDevice, byte transByte1, byte transByte2, ushort dataLen, [In] byte[] data, ref ushort transWord, byte[] reply);

        // ---- CP procedures ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_CP_Init(uint hDevice);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_CP_SensTest(uint hDevice, byte kind, [In] ref UHF_RFID_CpSensParam param, out UHF_RFID_CpSensResult sensResult);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_CP_Query(uint hDevice, byte kind, byte qryArg1, [In] ref UHF_RFID_CpQueryParam param, byte qryArg2, byte qryArg3, byte qryArg4, byte resultLen, byte[] resultBuf);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_CP_ManuSJC(uint hDevice, [In] byte[] sjcParam);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_CP_AutoSJC(uint hDevice, [In] byte[] sjcParam);
        // sjcData: room for 255 bytes.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_CP_GetSJCData(uint hDevice, byte kind, byte[] sjcData, int timeoutMs);

        // ---- Test and diagnostics ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SetWatchCR(uint hDevice, ushort watchValue);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SetWatchFifo(uint hDevice, ushort watchValue);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SetWatchInt(uint hDevice, ushort watchValue);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SwitchWatchCR(uint hDevice, ushort watchValue, byte on);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SwitchWatchFifo(uint hDevice, byte on);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SwitchWatchInt(uint hDevice, byte on);
        // count: in, the room at entries; out, the entries stored.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_ReadCRLog(uint hDevice, out ushort headWord, ref byte count, [Out] UHF_RFID_CrLogEntry[] entries);
        // fifoHead: 4 bytes.  length: in, the room at data; out, bytes stored.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_ReadFifo(uint hDevice, byte[] fifoHead, ref byte length, byte[] data);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_ReadIntStatus(uint hDevice, out ushort headWord, ref byte count, [Out] UHF_RFID_IntStatusEntry[] entries);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_ReadLog(uint hDevice);
        // data: room for 255 bytes.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_GetReadLogResp(uint hDevice, out byte length, byte[] data, ushort timeoutMs);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SetLogLen(uint hDevice, ushort logLen);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_BatchReadWriteRegs(uint hDevice, byte count, [In] UHF_RFID_RegAccessEntry[] entries, ref UHF_RFID_RegAccessResult result);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_EnterShell(uint hDevice);

        // ---- RF test modes ----

        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_Test1(uint hDevice, byte length, [In] byte[] data);
        // capacity: in, the room at replyData; out, the reply's data count.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_Test2(uint hDevice, byte length, [In] byte[] data, ref byte capacity, byte[] replyData);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_TestTxPower(uint hDevice, byte testArg, int timeoutMs, out byte txValue);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_TestSJC(uint hDevice, int timeoutMs, out byte sjcByte1, out byte sjcByte2, out byte sjcByte3, out byte sjcByte4);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_TestFreqCfg(uint hDevice, uint freqValue, int timeoutMs);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_TestBlPower(uint hDevice, byte testArg, int timeoutMs, out ushort blValue);
        // path: a zero-terminated UTF-16 string on every platform (LPWStr is
        // UTF-16 in Mono and .NET alike, whatever wchar_t is), so a .NET
        // string goes through unchanged, unpaired surrogates included.
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_TestSensitivity(uint hDevice, byte mode, uint parameter, int timeoutMs, [MarshalAs(UnmanagedType.LPWStr)] string path);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SwitchRfPower(uint hDevice, byte rfSwitch);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_ContinueSendData(uint hDevice, ushort durationMs, byte sendByte1, byte sendByte2);
        [DllImport("uhf_rfid", CallingConvention = CallingConvention.Cdecl)]
        public static extern int UHF_RFID_TEST_SwitchSelect(uint hDevice, byte selectValue);
    }
}
