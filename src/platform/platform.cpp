// Linux stand-ins for the platform calls land here.
namespace platform {}
