// The secure file helpers land here.
namespace secure_fs {}
