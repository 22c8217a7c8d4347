// The conformance scenario's steps through the .NET binding: the steps on
// stdin, one line of outcome per step on stdout
// (tests/conformance/run.py compares the faces).
//
//   mono Conformance.exe PORT
using System;
using System.Linq;
using UhfRfid;

static class Conformance
{
    static int Arg(string[] words, string key, int otherwise)
    {
        foreach (string w in words.Skip(1))
            if (w.StartsWith(key + "=")) return int.Parse(w.Substring(key.Length + 1));
        return otherwise;
    }

    static byte[] Bytes(string hex)
    {
        return Enumerable.Range(0, hex.Length / 2).Select(i => Convert.ToByte(hex.Substring(2 * i, 2), 16)).ToArray();
    }

    static int Main(string[] args)
    {
        using (Reader reader = Reader.Tcp("127.0.0.1", int.Parse(args[0]), TimeSpan.FromSeconds(3)))
        {
            string line;
            while ((line = Console.ReadLine()) != null)
            {
                string[] w = line.Split(new[] { ' ', '\t' }, StringSplitOptions.RemoveEmptyEntries);
                if (w.Length == 0) continue;
                string extra = "", name = "UHF_RFID_OK";
                try
                {
                    switch (w[0])
                    {
                        case "inventory":
                            try
                            {
                                int max = Arg(w, "max_reads", 0), n = 0;
                                reader.Inventory(TimeSpan.FromMilliseconds(Arg(w, "duration", 0)), false,
                                                 t => max == 0 || ++n < max, TimeSpan.FromMilliseconds(Arg(w, "silence", 2000)));
                            }
                            finally
                            {
                                InventoryStats s = reader.LastInventoryStats;
                                extra = " reads=" + s.Reads + " damaged=" + s.Damaged + " crc=" + s.CrcErrors + " malformed=" + s.Malformed +
                                        " end=" + s.EndName + " restarts=" + s.Restarts;
                            }
                            break;
                        case "temperature":
                            reader.GetTemperature();
                            break;
                        case "set_rf_power":
                            reader.SetRfPower(new RfPower(byte.Parse(w[1]), byte.Parse(w[2])));
                            break;
                        case "rf_power":
                            RfPower p = reader.GetRfPower();
                            extra = " value=" + p.Power1 + "," + p.Power2;
                            break;
                        case "write_uii":
                            reader.WriteTag((MemoryBank)byte.Parse(w[2]), int.Parse(w[3]), Bytes(w[4]), new TagAccess { Uii = Bytes(w[1]) });
                            break;
                        case "read_uii":
                            var reports = reader.ReadTag((MemoryBank)byte.Parse(w[2]), int.Parse(w[3]), int.Parse(w[4]), new TagAccess { Uii = Bytes(w[1]) });
                            extra = " data=" + string.Concat(reports.Single().Data.Select(b => b.ToString("X2")));
                            break;
                        default:
                            Console.Error.WriteLine("Conformance: unknown step " + w[0]);
                            return 2;
                    }
                }
                catch (ReaderException e)
                {
                    name = e.Name;
                }
                Console.WriteLine(w[0] + " error=" + name + extra);
            }
        }
        return 0;
    }
}
