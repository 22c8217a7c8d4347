// Prints what the compiled binding declares, for check.py to compare with
// the public header, the export list and the C compiler's layout:
//   Dump.exe layout    every record of Native: Marshal.SizeOf, and each
//                      field's Marshal.OffsetOf and marshalled size
//   Dump.exe exports   every method of Native with its DllImport and its
//                      parameters as declared; the result code enum and
//                      whether each code has a name and a meaning
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using UhfRfid;

static class Dump
{
    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "layout") { Layout(); return 0; }
        if (args.Length == 1 && args[0] == "exports") { Exports(); return 0; }
        Console.Error.WriteLine("usage: Dump.exe layout|exports");
        return 2;
    }

    static void Layout()
    {
        foreach (Type t in typeof(Native).GetNestedTypes().OrderBy(t => t.MetadataToken))
        {
            if (!t.IsValueType || t.IsEnum) continue;
            Console.WriteLine(t.Name + " size " + Marshal.SizeOf(t));
            foreach (FieldInfo f in t.GetFields(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic)
                                     .OrderBy(f => f.MetadataToken))
            {
                Console.WriteLine(t.Name + "." + f.Name + " offset " + Marshal.OffsetOf(t, f.Name) + " size " + FieldSize(f));
            }
        }
    }

    // The bytes a field takes in the native record: a ByValArray its
    // SizeConst elements, anything else its marshalled size.
    static int FieldSize(FieldInfo f)
    {
        var ma = (MarshalAsAttribute)Attribute.GetCustomAttribute(f, typeof(MarshalAsAttribute));
        if (f.FieldType.IsArray)
        {
            if (ma == null || ma.Value != UnmanagedType.ByValArray) return -1;
            return ma.SizeConst * Marshal.SizeOf(f.FieldType.GetElementType());
        }
        return Marshal.SizeOf(f.FieldType);
    }

    static void Exports()
    {
        foreach (MethodInfo m in typeof(Native).GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.DeclaredOnly)
                                               .OrderBy(m => m.MetadataToken))
        {
            var dll = (DllImportAttribute)Attribute.GetCustomAttribute(m, typeof(DllImportAttribute));
            if (dll == null) { Console.WriteLine("other " + m.Name); continue; }
            string parameters = string.Join(", ", m.GetParameters().Select(Param).ToArray());
            Console.WriteLine("export " + m.Name + " lib=" + dll.Value + " cc=" + dll.CallingConvention +
                              " entry=" + (dll.EntryPoint ?? m.Name) + " ret=" + TypeName(m.ReturnType) +
                              " params=" + parameters);
        }
        foreach (Native.ResultCode c in Enum.GetValues(typeof(Native.ResultCode)))
        {
            int code = (int)c;
            Console.WriteLine("result " + c + " " + code + " name=" + ResultNames.Name(code) +
                              " meaning=" + (ResultNames.Meaning(code) != null ? "yes" : "no"));
        }
    }

    static string Param(ParameterInfo p)
    {
        Type t = p.ParameterType;
        string text;
        if (t.IsByRef)
        {
            string mode = p.IsOut && !p.IsIn ? "out " : (p.IsIn ? "[In] ref " : "ref ");
            text = mode + TypeName(t.GetElementType());
        }
        else
        {
            string dir = (p.IsIn ? "[In]" : "") + (p.IsOut ? "[Out]" : "");
            text = (dir.Length > 0 ? dir + " " : "") + TypeName(t);
        }
        var ma = (MarshalAsAttribute)Attribute.GetCustomAttribute(p, typeof(MarshalAsAttribute));
        if (ma != null) text = ma.Value + " " + text;
        return text + " " + p.Name;
    }

    static string TypeName(Type t)
    {
        if (t.IsArray) return TypeName(t.GetElementType()) + "[]";
        if (t == typeof(byte)) return "byte";
        if (t == typeof(ushort)) return "ushort";
        if (t == typeof(uint)) return "uint";
        if (t == typeof(int)) return "int";
        if (t == typeof(string)) return "string";
        if (t == typeof(void)) return "void";
        return t.DeclaringType == typeof(Native) ? t.Name : t.FullName;
    }
}
